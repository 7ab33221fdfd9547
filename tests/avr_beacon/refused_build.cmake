# cmake -DROOT=<repository> -DGOOD=<main.cpp copy> -DREFUSED=<main.cpp copy> -DWORK=<dir>
#       -P refused_build.cmake
# Builds the firmware from GOOD, then from REFUSED in the same build folder, as a builder who
# puts in a setting that cannot work; passes only if the second build stops and leaves no
# image, which would still hold GOOD's settings. REFUSED sets DRIVE_MA to 5, and GCC's first
# line must then be the one the README shows, in the block marked "printed by GCC in the test
# avr_beacon.refused_build_leaves_no_image".
cmake_minimum_required(VERSION 3.25)
include(${ROOT}/tests/readme_blocks.cmake)
include(${ROOT}/tests/refusal_diagnostic.cmake)
file(REMOVE_RECURSE "${WORK}")
set(build "${WORK}/build")

function(build_from source expect_success)
  configure_file("${source}" "${WORK}/main.cpp" COPYONLY)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_success AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the build from ${source} failed:\n${out}")
  elseif(NOT expect_success AND rc EQUAL 0)
    message(FATAL_ERROR "the build from ${source} did not stop")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

configure_file("${GOOD}" "${WORK}/main.cpp" COPYONLY)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${ROOT}/avr_beacon" -B "${build}"
          "-DCMAKE_TOOLCHAIN_FILE=${ROOT}/cmake/toolchains/avr-atmega328p.cmake"
          "-DWSPR_BEACON_MAIN=${WORK}/main.cpp"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the firmware failed:\n${out}")
endif()
build_from("${GOOD}" TRUE)
if(NOT EXISTS "${build}/avr_beacon.hex")
  message(FATAL_ERROR "no image from ${GOOD}")
endif()
build_from("${REFUSED}" FALSE)
set(reason "DRIVE_MA: drive: must be 2, 4, 6 or 8 mA")
line_of(line "${REFUSED}" "SI5351_REFUSALS(REFUSE_DRIVE)")
check_refusal("${output}" "${reason}" main.cpp ${line} first)
readme_blocks(readme "${ROOT}/README.md" "printed by GCC in the test avr_beacon.refused_build_leaves_no_image")
string(STRIP "${readme_0}" shown)
string(REGEX REPLACE "^.*/" "" shown_tail "${shown}")
string(REGEX REPLACE "^.*/" "" first_tail "${first}")
if(NOT first_tail STREQUAL shown_tail)
  message(FATAL_ERROR "README.md shows:\n  ${shown}\nGCC printed:\n  ${first}")
endif()
foreach(image IN ITEMS avr_beacon.hex avr_beacon.elf)
  if(EXISTS "${build}/${image}")
    message(FATAL_ERROR "the refused build left ${image} with the previous settings")
  endif()
endforeach()
message(STATUS "a refused build leaves no image")
