# cmake -DZIP=<library zip> -DEXAMPLE=<name> -DFQBN=<board> -DWORK=<folder> -P compile_example.cmake
# cmake -DZIP=<library zip> -DSKETCH=<folder>/<folder>.ino -DFQBN=<board> -DWORK=<folder> -P ...
#
# Compiles an example of the Arduino library, or a sketch of its own that uses it, as the IDE does, with arduino-builder and Debian's
# Arduino AVR core (packages arduino-builder and arduino-core-avr, which use the system's
# avr-gcc): the ZIP is unzipped into a fresh sketchbook in <folder>, and the example is built
# from there for the board, such as arduino:avr:uno, into <folder>/build, where it leaves
# <name>.ino.elf and <name>.ino.hex. Fails on any warning from the library's or the sketch's
# own files (the core's are its own affair), or if the image is over the board's flash.
#
# HARDWARE and TOOLS name Debian's core and arduino-builder's own files, if elsewhere.
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS ZIP FQBN WORK)
  if(NOT DEFINED ${variable} OR NOT (DEFINED EXAMPLE OR DEFINED SKETCH))
    message(FATAL_ERROR "usage: cmake -DZIP=<zip> -DEXAMPLE=<name> | -DSKETCH=<file.ino> "
                        "-DFQBN=<board> -DWORK=<folder> -P compile_example.cmake")
  endif()
endforeach()
if(NOT DEFINED HARDWARE)
  set(HARDWARE /usr/share/arduino/hardware/arduino)
endif()
if(NOT DEFINED TOOLS)
  set(TOOLS /usr/share/arduino-builder)
endif()
find_program(BUILDER arduino-builder REQUIRED)

file(REMOVE_RECURSE ${WORK})
set(sketchbook ${WORK}/sketchbook)
file(MAKE_DIRECTORY ${sketchbook}/libraries ${WORK}/hardware ${WORK}/build)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP}
                WORKING_DIRECTORY ${sketchbook}/libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not unzip ${ZIP}")
endif()
# arduino-builder takes a folder of vendors (arduino/, Debian's core) beside a platform.txt of
# its own, which names its ctags.
file(CREATE_LINK ${HARDWARE} ${WORK}/hardware/arduino SYMBOLIC)
file(COPY ${TOOLS}/platform.txt DESTINATION ${WORK}/hardware)

# Debian's core 1.8.7 with avr-gcc 5.4 fails to compile its own WString.cpp, which needs
# DECIMAL_DIG; 17 is the value for the double of 64 bits that it expects.
if(DEFINED SKETCH)
  set(sketch ${SKETCH})
  set(EXAMPLE ${SKETCH})
else()
  file(GLOB sketch ${sketchbook}/libraries/*/examples/${EXAMPLE}/${EXAMPLE}.ino)
  if(NOT sketch)
    message(FATAL_ERROR "${ZIP} has no example ${EXAMPLE}")
  endif()
endif()
get_filename_component(sketch_dir ${sketch} DIRECTORY)
execute_process(COMMAND ${BUILDER} -compile -hardware ${WORK}/hardware -tools ${TOOLS}
                        -libraries ${sketchbook}/libraries -fqbn ${FQBN}
                        -build-path ${WORK}/build -warnings all
                        -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=17 ${sketch}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} did not compile for ${FQBN}")
endif()
# The library is compiled from the sketchbook, the sketch from a copy in the build folder whose
# lines name the sketch's own file.
string(REGEX MATCHALL "[^\n]*(${sketchbook}|${sketch_dir}|${WORK}/build/sketch)[^\n]*: warning: [^\n]*"
       warnings "${output}")
if(warnings)
  list(JOIN warnings "\n" warnings)
  message(FATAL_ERROR "warnings from the project's own files:\n${warnings}")
endif()
