# Shared by the Cortex-M toolchain files, which set WSPR_FW_CPU first: arm-none-eabi-gcc,
# bare metal with newlib, in Thumb code for that core. WSPR_FW_CPU and WSPR_FW_TOOL_PREFIX
# are read by the firmware project, tests/firmware.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(WSPR_FW_TOOL_PREFIX arm-none-eabi-)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=${WSPR_FW_CPU} -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=${WSPR_FW_CPU} -mthumb")

# The compiler checks build a library: a program would need the firmware's start-up code,
# memory layout and system calls, which newlib leaves to the board.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
