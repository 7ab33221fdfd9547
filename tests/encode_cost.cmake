# cmake -DVALGRIND=<path> -DPROGRAM=<beacon_symbols> -DREFERENCE=<encode_reference>
#       -DBUDGET_PERCENT=<percent> -P encode_cost.cmake
# Counts, with callgrind, the instructions of the program's one encode, from wspr_message
# to wspr_add_sync with their callees, and of the plain reference encode of the same
# message, reference_encode; both are built in this build, with the same compiler and
# flags. Fails when the library's count is above BUDGET_PERCENT % of the reference's, or
# when the two programs do not print the same symbols.

# Sets count to the instructions counted in the functions toggles name, and output to what
# program printed.
function(instructions count output program name)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/encode_cost.${name}.callgrind")
  set(toggles ${ARGN})
  list(TRANSFORM toggles PREPEND "--toggle-collect=")
  execute_process(
    COMMAND "${VALGRIND}" --tool=callgrind "--callgrind-out-file=${out}" ${toggles} "${program}"
    OUTPUT_VARIABLE printed ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "callgrind run of ${program} failed")
  endif()
  file(STRINGS "${out}" totals REGEX "^totals: ")
  if(NOT totals MATCHES "^totals: ([0-9]+)$")
    message(FATAL_ERROR "no instruction total in ${out}")
  endif()
  if(CMAKE_MATCH_1 LESS 1000)
    message(FATAL_ERROR "only ${CMAKE_MATCH_1} instructions counted in ${program}: did the "
                        "toggles miss the encode?")
  endif()
  set(${count} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${output} "${printed}" PARENT_SCOPE)
endfunction()

cmake_minimum_required(VERSION 3.20)
instructions(count symbols "${PROGRAM}" library
  wspr_message wspr_fec wspr_interleave wspr_add_sync)
instructions(reference reference_symbols "${REFERENCE}" reference "reference_encode*")
if(NOT symbols STREQUAL reference_symbols)
  message(FATAL_ERROR "the reference encode printed other symbols than ${PROGRAM}:\n"
                      "${reference_symbols}\n${symbols}")
endif()

math(EXPR percent "(${count} * 100 + ${reference} / 2) / ${reference}")
message(STATUS "encode: ${count} instructions, ${percent} % of the reference's ${reference} "
               "(budget ${BUDGET_PERCENT} %)")
math(EXPR allowed "${reference} * ${BUDGET_PERCENT} / 100")
if(count GREATER allowed)
  message(FATAL_ERROR "the encode costs ${count} instructions, over ${BUDGET_PERCENT} % of "
                      "the reference's ${reference}")
endif()
