# Shared by the Linux cross toolchain files, which set CMAKE_SYSTEM_PROCESSOR,
# WSPR_CROSS_TRIPLE and WSPR_QEMU first: Debian's <triple>-gcc and -g++, and ctest runs the
# target's programs under qemu-user, with the cross C library as the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${WSPR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${WSPR_CROSS_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WSPR_QEMU} -L /usr/${WSPR_CROSS_TRIPLE})

# Libraries, headers and packages come from the cross sysroot, plus any roots given with
# -DCMAKE_FIND_ROOT_PATH (the googletest built for the target); tools from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${WSPR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
