# cmake -DVALGRIND=<path> -DPROGRAM=<beacon_symbols> -DBUDGET=<instructions> -P encode_cost.cmake
# Counts, with callgrind, the instructions that the program's one encode executes from
# wspr_message to wspr_add_sync, callees included, and fails above BUDGET.
cmake_minimum_required(VERSION 3.20)
set(out "${CMAKE_CURRENT_BINARY_DIR}/encode_cost.callgrind")
execute_process(
  COMMAND "${VALGRIND}" --tool=callgrind "--callgrind-out-file=${out}"
          "--toggle-collect=wspr_message" "--toggle-collect=wspr_fec"
          "--toggle-collect=wspr_interleave" "--toggle-collect=wspr_add_sync"
          "${PROGRAM}"
  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "callgrind run of ${PROGRAM} failed")
endif()
file(STRINGS "${out}" totals REGEX "^totals: ")
if(NOT totals MATCHES "^totals: ([0-9]+)$")
  message(FATAL_ERROR "no instruction total in ${out}")
endif()
set(count "${CMAKE_MATCH_1}")
message(STATUS "encode: ${count} instructions (budget ${BUDGET})")
if(count GREATER BUDGET)
  message(FATAL_ERROR "encode costs ${count} instructions, over the budget of ${BUDGET}")
endif()
if(count LESS 1000)
  message(FATAL_ERROR "only ${count} instructions counted: did the toggles miss the encoder?")
endif()
