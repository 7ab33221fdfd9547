# cmake -DCC=<c compiler> -DCXX=<c++ compiler> -DSOURCE_DIR=<project> -DSOURCE=<user.c>
#       -P header_check.cmake
# Compiles SOURCE, a user of a public header, as C11 and as each C++ standard from C++11 on,
# with warnings as errors, and fails on the first that does not compile cleanly.
cmake_minimum_required(VERSION 3.20)
set(flags -Wall -Wextra -Wpedantic -Werror -fsyntax-only "-I${SOURCE_DIR}")
set(source "${SOURCE}")
foreach(variant IN ITEMS "${CC};c;c11" "${CXX};c++;c++11" "${CXX};c++;c++14"
                         "${CXX};c++;c++17" "${CXX};c++;c++20")
  list(GET variant 0 compiler)
  list(GET variant 1 language)
  list(GET variant 2 std)
  execute_process(COMMAND "${compiler}" -x ${language} -std=${std} ${flags} "${source}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the header does not compile cleanly as ${std}:\n${err}")
  endif()
  message(STATUS "${std}: clean")
endforeach()
