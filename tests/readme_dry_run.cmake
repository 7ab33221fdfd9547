# Runs the README's beacon_plan commands as a user would, in a folder of their own with the
# program where the README's build leaves it, and compares what they print with the README's
# block of output. -DREADME, -DPROGRAM (the built beacon_plan), -DWORK (a scratch folder), and
# in a cross build -DEMULATOR (the command line that runs the target's programs).
include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)
readme_blocks(command ${README} "run by the test beacon_plan.readme_example")
readme_blocks(printed ${README} "printed by beacon_plan in the test beacon_plan.readme_example")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/build/beacon_plan)
if(EMULATOR)
  # A program of another architecture runs through the emulator, as ctest runs the tests.
  list(JOIN EMULATOR "\" \"" emulator)
  file(WRITE ${WORK}/build/beacon_plan/beacon_plan
       "#!/bin/sh\nexec \"${emulator}\" \"${PROGRAM}\" \"$@\"\n")
  file(CHMOD ${WORK}/build/beacon_plan/beacon_plan
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
else()
  file(CREATE_LINK ${PROGRAM} ${WORK}/build/beacon_plan/beacon_plan SYMBOLIC)
endif()
execute_process(COMMAND sh -e -c "${command_0}" WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's commands failed (${status}): ${err}")
endif()
if(NOT out STREQUAL printed_0)
  message(FATAL_ERROR "beacon_plan printed\n${out}\nwhere the README shows\n${printed_0}")
endif()
