# cmake -DNM=<nm> -DLIBRARY=<lib.a> -DDEFINES=<symbol>,<symbol>... -P no_runtime_symbols.cmake
# A library must link into firmware as it is: its objects take nothing from outside the
# library but the memory functions that a compiler may emit calls to for a loop of copies or stores,
# and the compiler's own routines for arithmetic wider than the target's (64-bit division
# on 32-bit ARM, say), which libgcc gives every program; no locale, no heap, no C++ runtime,
# no exception support. DEFINES are symbols the library
# must define, which show that nm's output was read.
cmake_minimum_required(VERSION 3.20)
set(allowed memset memcpy memmove)
set(arithmetic "^__(aeabi_(u?ldivmod|u?idiv|u?idivmod|llsl|llsr|lasr|lmul)|(u?div|u?mod|udivmod|mul|ashl|ashr|lshr)[dt]i[34])$")
execute_process(COMMAND "${NM}" "${LIBRARY}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(defined "")
set(referenced "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +U (.+)$")
    list(APPEND referenced "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[0-9a-f]+ [A-Z] (.+)$")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()
# One object of the library may call another's functions.
foreach(symbol IN LISTS referenced)
  if(NOT symbol IN_LIST defined AND NOT symbol IN_LIST allowed AND NOT symbol MATCHES "${arithmetic}")
    message(FATAL_ERROR "${LIBRARY} references ${symbol}")
  endif()
endforeach()
# With no reference at all to look at, the defined symbols show that nm was read right.
string(REPLACE "," ";" defines "${DEFINES}")
foreach(symbol IN LISTS defines)
  if(NOT symbol IN_LIST defined)
    message(FATAL_ERROR "${symbol} not read from ${LIBRARY}: is nm's output as expected?\n${out}")
  endif()
endforeach()
