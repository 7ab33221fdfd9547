# 32-bit ARM Linux with hard float (Debian armhf, ARMv7), as on a Raspberry Pi running a 32-bit OS;
# plain char is unsigned there. Built with Debian's arm-linux-gnueabihf cross compiler; ctest
# runs the target's programs under qemu-arm, with the cross C library as the sysroot.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)

# Libraries, headers and packages come from the cross sysroot, plus any roots given with
# -DCMAKE_FIND_ROOT_PATH (the googletest built for the target); tools from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
