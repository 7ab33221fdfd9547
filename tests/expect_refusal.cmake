# cmake -DCXX=<compiler> -DSOURCE=<copy.cpp> -DINCLUDE_ROOT=<project> -DINCLUDE_DIR=<dir>
#       -DREASON=<text> -P expect_refusal.cmake
# Compiles SOURCE as the programs are compiled and passes only if that fails on exactly
# one static assertion, whose message begins with REASON.
cmake_minimum_required(VERSION 3.20)
execute_process(
  COMMAND "${CXX}" -std=c++20 -fsyntax-only "-I${INCLUDE_ROOT}" "-I${INCLUDE_DIR}" "${SOURCE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled; it should have been refused with: ${REASON}")
endif()
string(REGEX MATCHALL "error: static assertion failed: [^\n]*" failed "${out}")
list(LENGTH failed count)
string(FIND "${failed}" "error: static assertion failed: ${REASON}" at)
if(NOT count EQUAL 1 OR NOT at EQUAL 0)
  message(FATAL_ERROR "expected one refusal, \"${REASON}\"; the compiler said:\n${out}")
endif()
message(STATUS "refused: ${REASON}")
