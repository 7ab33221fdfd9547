# cmake -DROOT=<project> -DZIP=<library zip> -DWORK=<folder> -P readme_sketch.cmake
# The README's #include lines for a sketch of one's own, in a sketch with an empty setup and
# loop, compiled with the Arduino library as the IDE compiles it: the four headers go
# together, and with the Arduino core's, without a warning.
cmake_minimum_required(VERSION 3.25)
include(${ROOT}/tests/readme_blocks.cmake)
readme_blocks(block ${ROOT}/README.md "compiled by arduino-builder in the test arduino.readme_includes")
set(sketch ${WORK}/Includes/Includes.ino)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${sketch} "${block_0}\nvoid setup()\n{\n}\n\nvoid loop()\n{\n}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DZIP=${ZIP} -DSKETCH=${sketch} -DFQBN=arduino:avr:uno
                        -DWORK=${WORK}/build -P ${ROOT}/arduino/compile_example.cmake
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's #include lines did not compile in a sketch")
endif()
