# Copies of the programs' main.cpp with other constants put in, as a user edits them, each
# built as its program is: other stations, which must print their own symbols; the programs
# with their built-in constants, whose output is known; and settings that must stop the
# build with their reason. The tests of the programs themselves read the constants that
# their main.cpp holds, so that a user's own station passes too.
include(edit_constants.cmake)

# Target <target>: <program> built from a copy of its main.cpp in which each constant NAME
# that follows is set to the C++ text VALUE (pairs NAME VALUE), with the program's other
# sources, libraries and options. EXCLUDE_FROM_ALL leaves it out of the default build.
function(program_copy target program)
  cmake_parse_arguments(PARSE_ARGV 2 copy "EXCLUDE_FROM_ALL" "" "")
  get_target_property(dir ${program} SOURCE_DIR)
  edited_constants(text ${dir}/main.cpp ${copy_UNPARSED_ARGUMENTS})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/variants/${target}.cpp CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/main.cpp)

  get_target_property(sources ${program} SOURCES)
  set(others "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    if(NOT source STREQUAL "${dir}/main.cpp")
      list(APPEND others ${source})
    endif()
  endforeach()
  set(exclude "")
  if(copy_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${target} ${exclude} ${CMAKE_CURRENT_BINARY_DIR}/variants/${target}.cpp ${others})
  get_target_property(libraries ${program} LINK_LIBRARIES)
  if(libraries)
    target_link_libraries(${target} PRIVATE ${libraries})
  endif()
  # What main.cpp includes by a relative name ("divider.h") is found beside the original.
  target_include_directories(${target} PRIVATE ${dir})
  wspr_program_options(${target})
endfunction()

# <program>_<name>, a copy with the constants that follow (pairs NAME VALUE); its path
# reaches the tests as <PROGRAM>_<NAME>_PATH.
function(program_variant program name)
  program_copy(${program}_${name} ${program} ${ARGN})
  string(TOUPPER ${program}_${name} upper)
  target_compile_definitions(wspr_tests PRIVATE
    ${upper}_PATH="$<TARGET_FILE:${program}_${name}>")
  add_dependencies(wspr_tests ${program}_${name})
endfunction()

function(beacon_variant name callsign locator dbm)
  program_variant(beacon_symbols ${name}
    CALLSIGN "\"${callsign}\"" LOCATOR "\"${locator}\"" POWER_DBM ${dbm})
endfunction()

beacon_variant(builtin QA7XYZ JN39WE 27)
beacon_variant(k1abc K1ABC FN42 37)
beacon_variant(9a4ge 9A4GE JN75 23)
beacon_variant(2e0abc 2E0ABC IO91WM 10)
beacon_variant(lower_case k1abc fn42 37)
program_variant(divider_params builtin F_IN 300000000 F_OUT 50000000 DENOMINATOR 1048575)

function(tone_plan_variant name dial offset xtal ppb drive load)
  program_variant(tone_plan ${name} DIAL_HZ ${dial} AUDIO_OFFSET_HZ ${offset} XTAL_HZ ${xtal}
    XTAL_CORRECTION_PPB ${ppb} DRIVE_MA ${drive} LOAD_PF ${load})
endfunction()

tone_plan_variant(builtin 14095600 1500 25000000 0 8 10)
tone_plan_variant(2m 144489000 1600 27000000 1500 2 6)
tone_plan_variant(2200m 136000 1400 25000000 -3000 4 8)
tone_plan_variant(4m 70091000 1471 25000000 0 6 10)
tone_plan_variant(lowest_crystal 1836600 1500 25000000 -100000 8 10)
tone_plan_variant(highest_crystal 50293000 1500 27000000 100000 8 10)

# The constants that the programs' own main.cpp hold, as C++ text: SHIPPED_<NAME>.
foreach(program_constant IN ITEMS beacon_symbols:CALLSIGN beacon_symbols:LOCATOR
                                  beacon_symbols:POWER_DBM divider_params:F_IN
                                  divider_params:F_OUT divider_params:DENOMINATOR
                                  tone_plan:DIAL_HZ tone_plan:AUDIO_OFFSET_HZ tone_plan:XTAL_HZ
                                  tone_plan:XTAL_CORRECTION_PPB tone_plan:DRIVE_MA
                                  tone_plan:LOAD_PF)
  string(REPLACE ":" ";" program_constant ${program_constant})
  list(GET program_constant 0 program)
  list(GET program_constant 1 name)
  constant_value(value ${PROJECT_SOURCE_DIR}/${program}/main.cpp ${name})
  target_compile_definitions(wspr_tests PRIVATE "SHIPPED_${name}=${value}")
endforeach()

# Test <test>: building the copy of <program> with the constants that follow fails on one
# static assertion, whose message begins with reason, reported at the copy's first line
# that contains the text <at>. The build of each copy is run by the test itself, in this
# build folder, one at a time.
function(expect_refusal test program reason at)
  string(REPLACE "." "_" target ${test})
  program_copy(${target} ${program} EXCLUDE_FROM_ALL ${ARGN})
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCONFIG=$<CONFIG>
            -DTARGET=${target} -DSOURCE=${CMAKE_CURRENT_BINARY_DIR}/variants/${target}.cpp
            "-DREASON=${reason}" "-DAT=${at}" -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_refusal.cmake)
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wspr_build_folder)
endfunction()

# beacon_symbols checks each field with one assertion per refusal, expanded from the list,
# whose message names the field's constant.
expect_refusal(beacon_symbols.refuses_long_suffix beacon_symbols
  "CALLSIGN: callsign: at most three letters may follow its digit"
  "WSPR_REFUSALS(REFUSE_CALLSIGN)" CALLSIGN "\"R1ZAAG\"")
expect_refusal(beacon_symbols.refuses_compound_callsign beacon_symbols
  "CALLSIGN: callsign: a compound callsign (with /) needs another message type"
  "WSPR_REFUSALS(REFUSE_CALLSIGN)" CALLSIGN "\"PJ4/K1ABC\"")
expect_refusal(beacon_symbols.refuses_short_locator beacon_symbols
  "LOCATOR: locator: must have four characters, or six" "WSPR_REFUSALS(REFUSE_LOCATOR)"
  LOCATOR "\"FN4\"")
expect_refusal(beacon_symbols.refuses_locator_field beacon_symbols
  "LOCATOR: locator: its first two characters must be letters A to R"
  "WSPR_REFUSALS(REFUSE_LOCATOR)" LOCATOR "\"ZZ99\"")
expect_refusal(beacon_symbols.refuses_power_level beacon_symbols
  "POWER_DBM: power: must end in 0, 3 or 7" "WSPR_REFUSALS(REFUSE_POWER)" POWER_DBM 28)
expect_refusal(beacon_symbols.refuses_power_range beacon_symbols
  "POWER_DBM: power: must be 0 to 60 dBm" "WSPR_REFUSALS(REFUSE_POWER)" POWER_DBM 61)
# divider_params writes each assertion out, so it is reported at its own line.
expect_refusal(divider_params.refuses_zero_output divider_params
  "F_OUT: the output frequency must not be 0" "static_assert(nonzero(F_OUT)" F_OUT 0)
expect_refusal(divider_params.refuses_zero_denominator divider_params
  "DENOMINATOR: the denominator must not be 0" "static_assert(nonzero(DENOMINATOR)"
  DENOMINATOR 0)
expect_refusal(divider_params.refuses_wide_denominator divider_params
  "DENOMINATOR: the register holds at most 1048575" "static_assert(fits_register(DENOMINATOR)"
  DENOMINATOR 1048576)
# tone_plan checks each setting with one assertion per refusal, expanded from the list, whose
# message names the setting.
expect_refusal(tone_plan.refuses_low_offset tone_plan
  "AUDIO_OFFSET_HZ: audio offset: must be 1400 to 1600 Hz" "WSPR_REFUSALS(REFUSE_OFFSET)"
  AUDIO_OFFSET_HZ 1399)
expect_refusal(tone_plan.refuses_high_offset tone_plan
  "AUDIO_OFFSET_HZ: audio offset: must be 1400 to 1600 Hz" "WSPR_REFUSALS(REFUSE_OFFSET)"
  AUDIO_OFFSET_HZ 1601)
expect_refusal(tone_plan.refuses_low_dial tone_plan
  "DIAL_HZ: frequency: the chip puts out 3906.25 Hz to 150 MHz" "SI5351_REFUSALS(REFUSE_DIAL)"
  DIAL_HZ 1000)
expect_refusal(tone_plan.refuses_high_dial tone_plan
  "DIAL_HZ: frequency: the chip puts out 3906.25 Hz to 150 MHz" "SI5351_REFUSALS(REFUSE_DIAL)"
  DIAL_HZ 222065000)
# A crystal outside the chip's range, or a correction beyond 100 ppm, is refused by itself,
# even where the plan would also fail with it (a crystal of 0 or 8 MHz, a correction that
# leaves no crystal).
set(crystal_reason "XTAL_HZ: crystal: the chip takes 25 to 27 MHz")
set(correction_reason
  "XTAL_CORRECTION_PPB: crystal correction: must be within 100 ppm, +-100000 ppb")
expect_refusal(tone_plan.refuses_zero_crystal tone_plan
  "${crystal_reason}" "SI5351_REFUSALS(REFUSE_CRYSTAL)" XTAL_HZ 0)
expect_refusal(tone_plan.refuses_slow_crystal tone_plan
  "${crystal_reason}" "SI5351_REFUSALS(REFUSE_CRYSTAL)" XTAL_HZ 8000000)
expect_refusal(tone_plan.refuses_crystal_below_range tone_plan
  "${crystal_reason}" "SI5351_REFUSALS(REFUSE_CRYSTAL)" XTAL_HZ 24000000)
expect_refusal(tone_plan.refuses_crystal_above_range tone_plan
  "${crystal_reason}" "SI5351_REFUSALS(REFUSE_CRYSTAL)" XTAL_HZ 28000000)
expect_refusal(tone_plan.refuses_correction_to_nothing tone_plan
  "${correction_reason}" "SI5351_REFUSALS(REFUSE_CORRECTION)" XTAL_CORRECTION_PPB -1000000000)
expect_refusal(tone_plan.refuses_ten_percent_correction tone_plan
  "${correction_reason}" "SI5351_REFUSALS(REFUSE_CORRECTION)" XTAL_CORRECTION_PPB 100000000)
expect_refusal(tone_plan.refuses_correction_past_limit tone_plan
  "${correction_reason}" "SI5351_REFUSALS(REFUSE_CORRECTION)" XTAL_CORRECTION_PPB -100001)
expect_refusal(tone_plan.refuses_drive tone_plan
  "DRIVE_MA: drive: must be 2, 4, 6 or 8 mA" "SI5351_REFUSALS(REFUSE_DRIVE)" DRIVE_MA 3)
expect_refusal(tone_plan.refuses_load tone_plan
  "LOAD_PF: load: must be 6, 8 or 10 pF" "SI5351_REFUSALS(REFUSE_LOAD)" LOAD_PF 12)
