# 32-bit ARM Linux with hard float (Debian armhf, ARMv7), as on a Raspberry Pi running a
# 32-bit OS; plain char is unsigned there.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(WSPR_CROSS_TRIPLE arm-linux-gnueabihf)
set(WSPR_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-qemu.cmake)
