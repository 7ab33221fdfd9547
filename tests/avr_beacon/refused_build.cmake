# cmake -DROOT=<repository> -DGOOD=<main.cpp copy> -DREFUSED=<main.cpp copy> -DWORK=<dir>
#       -P refused_build.cmake
# Builds the firmware from GOOD, then from REFUSED in the same build folder, as a builder who
# puts in a setting that cannot work; passes only if the second build stops and leaves no
# image, which would still hold GOOD's settings.
cmake_minimum_required(VERSION 3.20)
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
foreach(image IN ITEMS avr_beacon.hex avr_beacon.elf)
  if(EXISTS "${build}/${image}")
    message(FATAL_ERROR "the refused build left ${image} with the previous settings")
  endif()
endforeach()
message(STATUS "a refused build leaves no image")
