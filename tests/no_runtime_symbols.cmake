# cmake -DNM=<nm> -DLIBRARY=<libwspr.a> -P no_runtime_symbols.cmake
# The encoder must link into firmware as it is: the only symbols its objects may take from
# outside are these C library functions; no heap, no C++ runtime, no exception support.
# glibc's <ctype.h> may inline toupper as a lookup in __ctype_toupper_loc's table.
cmake_minimum_required(VERSION 3.20)
set(allowed toupper __ctype_toupper_loc memset memcpy memmove)
execute_process(COMMAND "${NM}" -u "${LIBRARY}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -u ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(seen "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +U (.+)$")
    set(symbol "${CMAKE_MATCH_1}")
    list(APPEND seen "${symbol}")
    if(NOT symbol IN_LIST allowed)
      message(FATAL_ERROR "${LIBRARY} references ${symbol}")
    endif()
  endif()
endforeach()
if(NOT "toupper" IN_LIST seen AND NOT "__ctype_toupper_loc" IN_LIST seen)
  message(FATAL_ERROR "no undefined symbols read from ${LIBRARY}: is nm's output as expected?")
endif()
