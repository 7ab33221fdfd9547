# avr-gcc for the ATmega328P (Arduino Uno, Nano), bare metal with avr-libc.
# WSPR_FW_CPU and WSPR_FW_TOOL_PREFIX are read by the firmware project, tests/firmware.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)
set(WSPR_FW_CPU atmega328p)
set(WSPR_FW_TOOL_PREFIX avr-)

set(CMAKE_C_COMPILER avr-gcc)
set(CMAKE_CXX_COMPILER avr-g++)
set(CMAKE_C_FLAGS_INIT "-mmcu=${WSPR_FW_CPU}")
set(CMAKE_CXX_FLAGS_INIT "-mmcu=${WSPR_FW_CPU}")
