# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<dir> -DGENERATOR=<generator> -DCC=<c compiler>
#       [-DTOOLCHAIN_FILE=<file>] -P stale_image.cmake
# wspr_no_stale_outputs (cmake/refused_builds.cmake) on a target built as firmware is: a C
# program that checks a setting while it compiles, whose image is copied after the link
# into a .hex (as objcopy would write it) and by a command of its own into a .bin. After a
# refused build none of the three may be left; the fixed build makes all three anew.
cmake_minimum_required(VERSION 3.25)
set(source "${WORK_DIR}/source")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${source}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(image LANGUAGES C)
include(${SOURCE_DIR}/cmake/refused_builds.cmake)
add_executable(image image.c)
add_custom_command(TARGET image POST_BUILD
  COMMAND \${CMAKE_COMMAND} -E copy $<TARGET_FILE:image> \${CMAKE_CURRENT_BINARY_DIR}/image.hex)
add_custom_command(OUTPUT image.bin
  COMMAND \${CMAKE_COMMAND} -E copy $<TARGET_FILE:image> \${CMAKE_CURRENT_BINARY_DIR}/image.bin
  DEPENDS image)
add_custom_target(image_bin ALL DEPENDS image.bin)
wspr_no_stale_outputs(image \${CMAKE_CURRENT_BINARY_DIR}/image.hex \${CMAKE_CURRENT_BINARY_DIR}/image.bin)
")

function(put setting)
  file(WRITE "${source}/image.c"
       "#define SETTING ${setting}\n"
       "_Static_assert(SETTING != 0, \"SETTING: must not be 0\");\n"
       "int main(void)\n{\n    return SETTING - 1;\n}\n")
endfunction()

set(images "${build}/image" "${build}/image.hex" "${build}/image.bin")
function(build expect)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect STREQUAL "passes" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the build failed:\n${output}")
  elseif(expect STREQUAL "fails" AND rc EQUAL 0)
    message(FATAL_ERROR "the build passed; it should have been refused:\n${output}")
  endif()
  foreach(image IN LISTS images)
    if(expect STREQUAL "passes" AND NOT EXISTS "${image}")
      message(FATAL_ERROR "the build left no ${image}:\n${output}")
    elseif(expect STREQUAL "fails" AND EXISTS "${image}")
      message(FATAL_ERROR "after the refused build, ${image} is still there:\n${output}")
    endif()
  endforeach()
endfunction()

set(cross "")
if(TOOLCHAIN_FILE)
  set(cross "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
put(1)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
          "-DCMAKE_C_COMPILER=${CC}" ${cross}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the image failed:\n${out}")
endif()
build(passes)
put(0)
build(fails)
put(2)
build(passes)
