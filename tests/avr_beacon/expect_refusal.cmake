# cmake -DROOT=<repository> -DWORK=<refused_build.cmake's folder> -DSOURCE=<copy of main.cpp>
#       -DREASON=<text> -DAT=<text> -P expect_refusal.cmake
# Puts SOURCE in as the firmware's main source in the build that refused_build.cmake left
# and builds it, so with the firmware's own flags. Passes only if the build stops on the
# refusal whose reason begins with REASON, reported as check_refusal
# (tests/refusal_diagnostic.cmake) says, at the first line of SOURCE that contains AT.
cmake_minimum_required(VERSION 3.25)
include(${ROOT}/tests/refusal_diagnostic.cmake)
configure_file("${SOURCE}" "${WORK}/main.cpp" COPYONLY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} built; it should have been refused with: ${REASON}")
endif()
line_of(line "${SOURCE}" "${AT}")
check_refusal("${out}" "${REASON}" main.cpp ${line})
message(STATUS "refused at main.cpp:${line}: ${REASON}")
