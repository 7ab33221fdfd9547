# cmake -DBUILD_DIR=<build> -DCONFIG=<config> -DTARGET=<target> -DSOURCE=<copy.cpp>
#       -DREASON=<text> -DAT=<text> -P expect_refusal.cmake
# Builds TARGET, a program built from SOURCE, a copy of its main.cpp with other constants
# put in, by the build system and so with the programs' own flags. Passes only if the build
# fails on the refusal whose reason begins with REASON, reported as check_refusal
# (refusal_diagnostic.cmake) says, at the first line of SOURCE that contains AT.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/refusal_diagnostic.cmake)
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --config "${CONFIG}" --target "${TARGET}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled; it should have been refused with: ${REASON}")
endif()
get_filename_component(name "${SOURCE}" NAME)
line_of(line "${SOURCE}" "${AT}")
check_refusal("${out}" "${REASON}" "${name}" ${line})
message(STATUS "refused at ${name}:${line}: ${REASON}")
