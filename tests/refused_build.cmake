# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<dir> -DGENERATOR=<generator> -DCONFIG=<config>
#       -DCC=<c compiler> -DCXX=<compiler> -DCOMPILER_ID=<CMAKE_CXX_COMPILER_ID>
#       -DK1ABC=<beacon_symbols built for K1ABC FN42 37>
#       [-DTOOLCHAIN_FILE=<file> -DEMULATOR=<command>] -P refused_build.cmake
# A user's session with a copy of the project, built with GENERATOR and without the tests:
# builds, puts in a station, then one that a standard message cannot carry, and fixes it
# again; then the same with divider_params and tone_plan. After the refused build no program with the old
# settings may be left at the program's path, nor be installed, and the build's first
# compiler line must be the reason; with GCC it must end as the README shows it, in the
# blocks marked "printed by GCC in the test programs.refused_build_leaves_no_program". The
# fixed build makes the program anew. A compiler launcher of the user's own (as ccache
# would be) must still run every compile.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/edit_constants.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/refusal_diagnostic.cmake)

set(source "${WORK_DIR}/source")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

# The top level and what it adds, nothing else of the project's folder (no build folders).
file(READ "${SOURCE_DIR}/CMakeLists.txt" top)
string(REGEX MATCHALL "add_subdirectory\\(([A-Za-z0-9_]+)\\)" added "${top}")
string(REGEX REPLACE "add_subdirectory\\(([A-Za-z0-9_]+)\\)" "\\1" added "${added}")
foreach(entry IN LISTS added ITEMS CMakeLists.txt cmake)
  file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${source}")
endforeach()

# The user's launcher notes each compile in a log, then runs it.
set(log "${WORK_DIR}/launcher.log")
file(WRITE "${WORK_DIR}/launcher.cmake" [[
math(EXPR last "${CMAKE_ARGC} - 1")
set(command "")
set(in_command OFF)
foreach(i RANGE ${last})
  if(in_command)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(in_command ON)
  endif()
endforeach()
file(APPEND "${LOG}" "${command}\n")
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${status}")
endif()
]])
file(WRITE "${WORK_DIR}/cache.cmake"
  "set(CMAKE_CXX_COMPILER_LAUNCHER \"${CMAKE_COMMAND};-DLOG=${log};-P;${WORK_DIR}/launcher.cmake;--\" CACHE STRING \"\")\n")

set(cross "")
if(TOOLCHAIN_FILE)
  set(cross "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
          -C "${WORK_DIR}/cache.cmake" "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}"
          "-DCMAKE_BUILD_TYPE=${CONFIG}" -DWSPR_BUILD_TESTS=OFF ${cross}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the copy failed:\n${out}")
endif()

readme_blocks(readme "${SOURCE_DIR}/README.md"
              "printed by GCC in the test programs.refused_build_leaves_no_program")

# With GCC, first, the compiler's first line, must end in block <index> of those, which
# gives the path from the project's folder.
function(expect_readme_line first index)
  string(STRIP "${readme_${index}}" line)
  string(LENGTH "/${line}" length)
  string(LENGTH "${first}" first_length)
  if(first_length GREATER_EQUAL length)
    math(EXPR at "${first_length} - ${length}")
    string(SUBSTRING "${first}" ${at} -1 tail)
  endif()
  if(COMPILER_ID STREQUAL "GNU" AND NOT tail STREQUAL "/${line}")
    message(FATAL_ERROR "README.md shows:\n  ${line}\nGCC printed:\n  ${first}")
  endif()
endfunction()

# Sets the constants that follow (pairs NAME VALUE) in the copy's <program>/main.cpp.
function(put program)
  edited_constants(text "${source}/${program}/main.cpp" ${ARGN})
  file(WRITE "${source}/${program}/main.cpp" "${text}")
endfunction()

# Builds the copy; out is what the build printed.
function(build expect out)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --config "${CONFIG}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect STREQUAL "passes" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the build failed:\n${output}")
  elseif(expect STREQUAL "fails" AND rc EQUAL 0)
    message(FATAL_ERROR "the build passed; it should have been refused:\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Sets out to what program prints.
function(output_of out program)
  execute_process(COMMAND ${EMULATOR} "${program}" RESULT_VARIABLE rc OUTPUT_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed (${rc})")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# After a refused build: no program at its path, and none installed from the build.
function(expect_no_program program)
  if(EXISTS "${build}/${program}/${program}")
    message(FATAL_ERROR "after the refused build, ${build}/${program}/${program} is still there")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}/prefix")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --config "${CONFIG}"
                          --prefix "${WORK_DIR}/prefix"
                  OUTPUT_QUIET ERROR_QUIET)
  if(EXISTS "${WORK_DIR}/prefix/bin/${program}")
    message(FATAL_ERROR "after the refused build, ${program} was installed")
  endif()
endfunction()

build(passes out)
output_of(k1abc "${K1ABC}")

put(beacon_symbols CALLSIGN "\"K1ABC\"" LOCATOR "\"FN42\"" POWER_DBM 37)
build(passes out)
output_of(printed "${build}/beacon_symbols/beacon_symbols")
if(NOT printed STREQUAL k1abc)
  message(FATAL_ERROR "with K1ABC put in, beacon_symbols printed:\n${printed}\nnot:\n${k1abc}")
endif()

put(beacon_symbols CALLSIGN "\"K1ABC/P\"")
build(fails out)
line_of(line "${source}/beacon_symbols/main.cpp" "WSPR_REFUSALS(REFUSE_CALLSIGN)")
check_refusal("${out}"
              "CALLSIGN: callsign: a compound callsign (with /) needs another message type"
              main.cpp ${line} first)
expect_readme_line("${first}" 0)
expect_no_program(beacon_symbols)

put(beacon_symbols CALLSIGN "\"K1ABC\"")
build(passes out)
output_of(printed "${build}/beacon_symbols/beacon_symbols")
if(NOT printed STREQUAL k1abc)
  message(FATAL_ERROR "with K1ABC put back, beacon_symbols printed:\n${printed}")
endif()

output_of(divided "${build}/divider_params/divider_params")
constant_value(f_out "${source}/divider_params/main.cpp" F_OUT)
put(divider_params F_OUT 0)
build(fails out)
line_of(line "${source}/divider_params/main.cpp" "static_assert(nonzero(F_OUT)")
check_refusal("${out}" "F_OUT: the output frequency must not be 0" main.cpp ${line} first)
expect_readme_line("${first}" 1)
expect_no_program(divider_params)

put(divider_params F_OUT "${f_out}")
build(passes out)
output_of(printed "${build}/divider_params/divider_params")
if(NOT printed STREQUAL divided)
  message(FATAL_ERROR "with F_OUT put back, divider_params printed:\n${printed}")
endif()

output_of(planned "${build}/tone_plan/tone_plan")
constant_value(drive "${source}/tone_plan/main.cpp" DRIVE_MA)
put(tone_plan DRIVE_MA 3)
build(fails out)
line_of(line "${source}/tone_plan/main.cpp" "SI5351_REFUSALS(REFUSE_DRIVE)")
check_refusal("${out}" "DRIVE_MA: drive: must be 2, 4, 6 or 8 mA" main.cpp ${line} first)
expect_readme_line("${first}" 2)
expect_no_program(tone_plan)

put(tone_plan DRIVE_MA "${drive}")
build(passes out)
output_of(printed "${build}/tone_plan/tone_plan")
if(NOT printed STREQUAL planned)
  message(FATAL_ERROR "with DRIVE_MA put back, tone_plan printed:\n${printed}")
endif()

file(STRINGS "${log}" compiles REGEX "beacon_symbols/main\\.cpp")
if(NOT compiles)
  message(FATAL_ERROR "the user's compiler launcher was not run for beacon_symbols/main.cpp")
endif()
