# cmake -P remove_outputs_then_compile.cmake -- <output>... -- <compile command>...
# The compiler launcher that wspr_no_stale_outputs (refused_builds.cmake) gives a target:
# removes the target's outputs, then runs the compile command, whose output goes through as
# it is. A failed compile thus leaves no output built from the sources as they were before;
# a compile that succeeds is followed by the link, which makes them anew.
cmake_minimum_required(VERSION 3.25)
set(outputs "")
set(command "")
set(part 0)  # 1 among the outputs, 2 in the command
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(part LESS 2 AND CMAKE_ARGV${i} STREQUAL "--")
    math(EXPR part "${part} + 1")
  elseif(part EQUAL 1)
    list(APPEND outputs "${CMAKE_ARGV${i}}")
  elseif(part EQUAL 2)
    list(APPEND command "${CMAKE_ARGV${i}}")
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "usage: cmake -P remove_outputs_then_compile.cmake -- <output>... -- <command>...")
endif()

file(REMOVE ${outputs})
execute_process(COMMAND ${command} RESULT_VARIABLE status)
# A script cannot end with a status of its choice: any failure ends it with 1.
if(NOT status EQUAL 0)
  list(JOIN outputs " " removed)
  message(FATAL_ERROR "compile failed (${status}): removed ${removed}, so that nothing built "
                      "from the sources as they were before is left")
endif()
