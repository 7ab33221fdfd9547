# A Cortex-M0+ (ARMv6-M), such as the RP2040's two cores.
set(WSPR_FW_CPU cortex-m0plus)
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
