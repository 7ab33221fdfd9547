# s390x Linux, a big-endian 64-bit target.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(WSPR_CROSS_TRIPLE s390x-linux-gnu)
set(WSPR_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-qemu.cmake)
