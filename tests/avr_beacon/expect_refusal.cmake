# cmake -DCXX=<avr-g++> -DSOURCE=<copy of main.cpp> -DROOT=<repository> -DREASON=<text>
#       -P expect_refusal.cmake
# Compiles SOURCE as the firmware's main source is compiled and passes only if that fails on
# exactly one static assertion, whose message is REASON.
cmake_minimum_required(VERSION 3.20)
execute_process(
  COMMAND "${CXX}" -mmcu=atmega328p -std=gnu++14 -DF_CPU=16000000UL -fsyntax-only
          "-I${ROOT}" "-I${ROOT}/avr_beacon" "${SOURCE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled; it should have been refused with: ${REASON}")
endif()
string(REGEX MATCHALL "error: static assertion failed: [^\n]*" failed "${out}")
if(NOT failed STREQUAL "error: static assertion failed: ${REASON}")
  message(FATAL_ERROR "expected one refusal, \"${REASON}\"; the compiler said:\n${out}")
endif()
message(STATUS "refused: ${REASON}")
