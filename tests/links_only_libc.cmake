# cmake -DPROGRAM=<path> -P links_only_libc.cmake
# Fails unless the program's shared-library closure is the C library and the loader alone.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
string(REPLACE "\n" ";" lines "${out}")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^linux-vdso\\.so" OR line MATCHES "^libc\\.so\\.6 "
     OR line MATCHES "^/.*/ld-linux[^/]*\\.so")
    continue()
  endif()
  message(FATAL_ERROR "${PROGRAM} needs more than the C library: ${line}")
endforeach()
