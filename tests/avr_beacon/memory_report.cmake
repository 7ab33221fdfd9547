# cmake -DROOT=<repository> -DSIZE=<avr-size> -DNM=<avr-nm> -DELF=<image> -DHEX=<its .hex>
#       -P memory_report.cmake
# What the firmware's build prints of its flash and SRAM (avr_beacon/memory_use.cmake),
# against counts of its own: the bytes that the .hex puts into flash, and the linker's _end,
# where static data ends in SRAM, less the start of SRAM at 0x100 (0x800100 in the ELF's
# data addresses).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${CMAKE_COMMAND}" -DSIZE=${SIZE} -DELF=${ELF}
                        -P ${ROOT}/avr_beacon/memory_use.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "memory_use.cmake failed:\n${printed}")
endif()
if(NOT printed MATCHES "^flash: ([0-9]+) of 32256 bytes \\(([0-9]+)\\.([0-9]) %\\)\nSRAM: ([0-9]+) of 2048 bytes \\(([0-9]+)\\.([0-9]) %\\) static, the rest for the stack\n$")
  message(FATAL_ERROR "not the two lines of flash and SRAM:\n${printed}")
endif()
set(flash ${CMAKE_MATCH_1})
math(EXPR flash_tenths "${CMAKE_MATCH_2} * 10 + ${CMAKE_MATCH_3}")
set(sram ${CMAKE_MATCH_4})
math(EXPR sram_tenths "${CMAKE_MATCH_5} * 10 + ${CMAKE_MATCH_6}")

# The data records of Intel HEX, type 00, each with its byte count in the first two digits;
# read as text, which file(STRINGS) would otherwise convert to binary.
file(STRINGS "${HEX}" records NO_HEX_CONVERSION REGEX "^:[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]00")
set(hex_bytes 0)
foreach(record IN LISTS records)
  string(SUBSTRING "${record}" 1 2 count)
  math(EXPR hex_bytes "${hex_bytes} + 0x${count}")
endforeach()

execute_process(COMMAND "${NM}" "${ELF}" RESULT_VARIABLE rc OUTPUT_VARIABLE symbols)
if(NOT rc EQUAL 0 OR NOT symbols MATCHES "(^|\n)00([0-9a-f]+) [A-Za-z] _end\n")
  message(FATAL_ERROR "no _end in the symbols of ${ELF}")
endif()
math(EXPR static_sram "0x${CMAKE_MATCH_2} - 0x800100")

# Tenths of a per cent, rounded to the nearest: within half a tenth of the exact share.
function(expect_share tenths part whole what)
  math(EXPR low "(${tenths} * 2 - 1) * ${whole}")
  math(EXPR high "(${tenths} * 2 + 1) * ${whole}")
  math(EXPR exact "${part} * 2000")
  if(exact LESS low OR exact GREATER high)
    message(FATAL_ERROR "${what}: ${part} of ${whole} printed as ${tenths} tenths of a per cent")
  endif()
endfunction()

if(NOT flash EQUAL hex_bytes)
  message(FATAL_ERROR "flash printed as ${flash} bytes; the .hex holds ${hex_bytes}")
endif()
if(NOT sram EQUAL static_sram)
  message(FATAL_ERROR "SRAM printed as ${sram} bytes; static data ends ${static_sram} bytes in")
endif()
expect_share(${flash_tenths} ${flash} 32256 flash)
expect_share(${sram_tenths} ${sram} 2048 SRAM)
message(STATUS "${printed}")
