# Copies of the programs' main.cpp with other constants put in, as a user edits them:
# stations that must be built and print their own symbols, and fields that must stop the
# build with their reason.

# Writes to out a copy of source in which each constant NAME that follows is set to the
# C++ text VALUE (pairs NAME VALUE); fails unless each is defined once, as "constexpr
# <type> NAME = ...;" or "constexpr <type> NAME[] = ...;".
function(edited_copy out source)
  file(READ "${source}" text)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    set(head "constexpr [^\n=]* ${name}(\\[\\])? = ")
    set(definition "(${head})[^;\n]*;")
    # The heads alone are counted: a match's own ";" would split the list.
    string(REGEX MATCHALL "${head}" found "${text}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${source}: ${count} definitions of ${name}, expected one")
    endif()
    string(REGEX REPLACE "${definition}" "\\1${value};" text "${text}")
  endwhile()
  file(CONFIGURE OUTPUT "${out}" CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()

# Sets out to the C++ text with which constant NAME of source is defined, as
# "constexpr <type> NAME = <text>;".
function(constant_of out source name)
  file(READ "${source}" text)
  if(NOT text MATCHES "constexpr [^\n=]* ${name} = ([^;\n]*);")
    message(FATAL_ERROR "${source}: no definition of ${name}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()

set(beacon_main ${PROJECT_SOURCE_DIR}/beacon_symbols/main.cpp)
set(divider_main ${PROJECT_SOURCE_DIR}/divider_params/main.cpp)
set(tone_plan_main ${PROJECT_SOURCE_DIR}/tone_plan/main.cpp)

# beacon_symbols_<name>, built with another station's fields; its path reaches the tests
# as BEACON_SYMBOLS_<NAME>_PATH.
function(beacon_variant name callsign locator dbm)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/variants/beacon_symbols_${name}.cpp)
  edited_copy(${copy} ${beacon_main}
    CALLSIGN "\"${callsign}\"" LOCATOR "\"${locator}\"" POWER_DBM ${dbm})
  add_executable(beacon_symbols_${name} ${copy})
  target_link_libraries(beacon_symbols_${name} PRIVATE wspr::wspr)
  target_compile_options(beacon_symbols_${name} PRIVATE ${WSPR_WARNING_FLAGS})
  string(TOUPPER ${name} upper)
  target_compile_definitions(wspr_tests PRIVATE
    BEACON_SYMBOLS_${upper}_PATH="$<TARGET_FILE:beacon_symbols_${name}>")
  add_dependencies(wspr_tests beacon_symbols_${name})
endfunction()

beacon_variant(k1abc K1ABC FN42 37)
beacon_variant(9a4ge 9A4GE JN75 23)
beacon_variant(2e0abc 2E0ABC IO91WM 10)
beacon_variant(lower_case k1abc fn42 37)

# The shipped tone_plan's own settings reach the tests as TONE_PLAN_SETTINGS, an
# initializer of their struct settings.
set(tone_plan_settings "")
foreach(name IN ITEMS DIAL_HZ AUDIO_OFFSET_HZ XTAL_HZ XTAL_CORRECTION_PPB DRIVE_MA LOAD_PF)
  constant_of(value ${tone_plan_main} ${name})
  list(APPEND tone_plan_settings "${value}")
endforeach()
list(JOIN tone_plan_settings "," tone_plan_settings)
target_compile_definitions(wspr_tests PRIVATE "TONE_PLAN_SETTINGS={${tone_plan_settings}}")

# tone_plan_<name>, built with another transmitter's settings; its path reaches the tests as
# TONE_PLAN_<NAME>_PATH.
function(tone_plan_variant name dial offset xtal ppb drive load)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/variants/tone_plan_${name}.cpp)
  edited_copy(${copy} ${tone_plan_main} DIAL_HZ ${dial} AUDIO_OFFSET_HZ ${offset} XTAL_HZ ${xtal}
    XTAL_CORRECTION_PPB ${ppb} DRIVE_MA ${drive} LOAD_PF ${load})
  add_executable(tone_plan_${name} ${copy})
  target_link_libraries(tone_plan_${name} PRIVATE wspr::wspr si5351::si5351)
  target_compile_options(tone_plan_${name} PRIVATE ${WSPR_WARNING_FLAGS})
  string(TOUPPER ${name} upper)
  target_compile_definitions(wspr_tests PRIVATE
    TONE_PLAN_${upper}_PATH="$<TARGET_FILE:tone_plan_${name}>")
  add_dependencies(wspr_tests tone_plan_${name})
endfunction()

tone_plan_variant(built_in 14095600 1500 25000000 0 8 10)
tone_plan_variant(2m 144489000 1600 27000000 1500 2 6)
tone_plan_variant(2200m 136000 1400 25000000 -3000 4 8)
tone_plan_variant(4m 70091000 1471 25000000 0 6 10)

# Test <test>: compiling the copy of source with the constants that follow fails on one
# static assertion, whose message is reason.
function(expect_refusal test source reason)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/variants/${test}.cpp)
  edited_copy(${copy} ${source} ${ARGN})
  get_filename_component(source_dir ${source} DIRECTORY)
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE=${copy}
            -DINCLUDE_ROOT=${PROJECT_SOURCE_DIR} -DINCLUDE_DIR=${source_dir}
            "-DREASON=${reason}" -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_refusal.cmake)
endfunction()

expect_refusal(beacon_symbols.refuses_long_suffix ${beacon_main}
  "callsign: at most three letters may follow its digit" CALLSIGN "\"R1ZAAG\"")
expect_refusal(beacon_symbols.refuses_compound_callsign ${beacon_main}
  "callsign: a compound callsign (with /) needs another message type" CALLSIGN "\"PJ4/K1ABC\"")
expect_refusal(beacon_symbols.refuses_short_locator ${beacon_main}
  "locator: must have four characters, or six" LOCATOR "\"FN4\"")
expect_refusal(beacon_symbols.refuses_locator_field ${beacon_main}
  "locator: its first two characters must be letters A to R" LOCATOR "\"ZZ99\"")
expect_refusal(beacon_symbols.refuses_power_level ${beacon_main}
  "power: must end in 0, 3 or 7" POWER_DBM 28)
expect_refusal(beacon_symbols.refuses_power_range ${beacon_main}
  "power: must be 0 to 60 dBm" POWER_DBM 61)
expect_refusal(divider_params.refuses_zero_output ${divider_main}
  "F_OUT: the output frequency must not be 0" F_OUT 0)
expect_refusal(divider_params.refuses_zero_denominator ${divider_main}
  "DENOMINATOR: the denominator must not be 0" DENOMINATOR 0)
expect_refusal(divider_params.refuses_wide_denominator ${divider_main}
  "DENOMINATOR: the register holds at most 1048575" DENOMINATOR 1048576)
expect_refusal(tone_plan.refuses_low_offset ${tone_plan_main}
  "AUDIO_OFFSET_HZ: audio offset: must be 1400 to 1600 Hz" AUDIO_OFFSET_HZ 1399)
expect_refusal(tone_plan.refuses_high_offset ${tone_plan_main}
  "AUDIO_OFFSET_HZ: audio offset: must be 1400 to 1600 Hz" AUDIO_OFFSET_HZ 1601)
expect_refusal(tone_plan.refuses_low_dial ${tone_plan_main}
  "DIAL_HZ: frequency: the chip puts out 3906.25 Hz to 150 MHz" DIAL_HZ 1000)
expect_refusal(tone_plan.refuses_high_dial ${tone_plan_main}
  "DIAL_HZ: frequency: the chip puts out 3906.25 Hz to 150 MHz" DIAL_HZ 222065000)
expect_refusal(tone_plan.refuses_zero_crystal ${tone_plan_main}
  "XTAL_HZ: crystal: must not be 0" XTAL_HZ 0)
expect_refusal(tone_plan.refuses_slow_crystal ${tone_plan_main}
  "XTAL_HZ: crystal: puts a PLL feedback ratio outside 15 to 90" XTAL_HZ 8000000)
expect_refusal(tone_plan.refuses_correction_to_nothing ${tone_plan_main}
  "XTAL_HZ: crystal: must not be 0" XTAL_CORRECTION_PPB -1000000000)
expect_refusal(tone_plan.refuses_drive ${tone_plan_main}
  "DRIVE_MA: drive: must be 2, 4, 6 or 8 mA" DRIVE_MA 3)
expect_refusal(tone_plan.refuses_load ${tone_plan_main}
  "LOAD_PF: load: must be 6, 8 or 10 pF" LOAD_PF 12)
