include(${CMAKE_CURRENT_LIST_DIR}/refused_builds.cmake)

# What every program of the project is built with, and the tests' copies of the programs too:
# the warnings, no exceptions or RTTI, nothing linked but the C library, and a refused
# setting that stops the build with its reason on the first line and leaves no program.
function(wspr_program_options target)
  target_compile_options(${target} PRIVATE ${WSPR_WARNING_FLAGS} -fno-exceptions -fno-rtti)
  # Only the C library is used; keep the driver's -lstdc++ from becoming a dependency.
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  wspr_refusal_diagnostics(${target})
  wspr_no_stale_outputs(${target})
endfunction()
