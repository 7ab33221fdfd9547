# cmake -DSIZE=<avr-size> -DELF=<image> -P memory_use.cmake
# Prints how much of the ATmega328P's flash and SRAM the image takes, from the section sizes
# of `avr-size -A`:
#
#   flash: 9930 of 32256 bytes (30.8 %)
#   SRAM: 378 of 2048 bytes (18.5 %) static, the rest for the stack
#
# Flash holds .text and the initial values of .data, which the start-up code copies into
# SRAM; of the 32768 bytes, the Uno's boot loader keeps the top 512. SRAM holds .data, .bss
# and .noinit, and the stack grows down from its top towards them.
cmake_minimum_required(VERSION 3.25)
set(FLASH_BYTES 32256)
set(SRAM_BYTES 2048)

execute_process(COMMAND "${SIZE}" -A "${ELF}" RESULT_VARIABLE rc OUTPUT_VARIABLE sections
                ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE} -A ${ELF} failed: ${error}")
endif()

# Sets out to the size of the section named, 0 when the image has none.
function(section_size out name)
  if(sections MATCHES "\n\\${name} +([0-9]+) ")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} 0 PARENT_SCOPE)
  endif()
endfunction()

section_size(text .text)
section_size(data .data)
section_size(bss .bss)
section_size(noinit .noinit)
math(EXPR flash "${text} + ${data}")
math(EXPR sram "${data} + ${bss} + ${noinit}")

# Sets out to part as a percentage of whole, to one decimal, rounded to the nearest.
function(percent out part whole)
  math(EXPR tenths "(${part} * 1000 + ${whole} / 2) / ${whole}")
  math(EXPR units "${tenths} / 10")
  math(EXPR tenth "${tenths} % 10")
  set(${out} "${units}.${tenth} %" PARENT_SCOPE)
endfunction()

percent(flash_share ${flash} ${FLASH_BYTES})
percent(sram_share ${sram} ${SRAM_BYTES})
message("flash: ${flash} of ${FLASH_BYTES} bytes (${flash_share})")
message("SRAM: ${sram} of ${SRAM_BYTES} bytes (${sram_share}) static, the rest for the stack")
