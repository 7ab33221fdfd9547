# A Cortex-M3 (ARMv7-M), such as the one of QEMU's mps2-an385 board.
set(WSPR_FW_CPU cortex-m3)
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
