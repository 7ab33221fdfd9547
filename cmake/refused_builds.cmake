# What a build leaves and prints when it is refused: a setting that the program, or the
# firmware, cannot work with stops its compile with a static_assert whose message is the
# reason.
#
#   include(<project>/cmake/refused_builds.cmake)
#   wspr_no_stale_outputs(<target> [<other output file>...])
#   wspr_refusal_diagnostics(<target>)

# After a failed compile of any of <target>'s C or C++ sources, neither the target's file
# ($<TARGET_FILE>) nor any other output file named is left, so that nothing built with the
# old settings can be run or installed; a firmware target names its .hex here, for one. The
# deletion is done by the target's compiler launcher, at the moment the compile starts: the
# Makefile and Ninja generators both run the link after a compile, so the outputs are only
# ever missing when a compile has failed. A launcher already set (CMAKE_CXX_COMPILER_LAUNCHER
# such as ccache) is run by it in turn. Call once per target, after any launcher is set.
function(wspr_no_stale_outputs target)
  if(CMAKE_VERSION VERSION_LESS 3.25)
    message(FATAL_ERROR "wspr_no_stale_outputs needs CMake 3.25, for the launcher's $<TARGET_FILE>")
  endif()
  set(outputs "$<TARGET_FILE:${target}>" ${ARGN})
  foreach(language IN ITEMS C CXX)
    get_target_property(launcher ${target} ${language}_COMPILER_LAUNCHER)
    if(NOT launcher)
      set(launcher "")
    endif()
    set_property(TARGET ${target} PROPERTY ${language}_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/remove_outputs_then_compile.cmake"
      -- ${outputs} -- ${launcher})
  endforeach()
endfunction()

# For sources that check their settings with one static_assert per refusal, expanded from an
# X-macro list of (code, reason), as beacon_symbols/main.cpp does:
#
#   #define REFUSE(code, reason) static_assert(REFUSAL != code, reason);
#   WSPR_REFUSALS(REFUSE)
#
# a refusal's first line is then the reason, at the line that expands the list, and it is
# not followed by a note for every macro level in between: GCC reports the place where the
# outermost macro is expanded and nothing of the levels, Clang shows one level.
function(wspr_refusal_diagnostics target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANG_AND_ID:C,GNU>:-ftrack-macro-expansion=0>
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-ftrack-macro-expansion=0>
    $<$<COMPILE_LANG_AND_ID:C,Clang,AppleClang>:-fmacro-backtrace-limit=1>
    $<$<COMPILE_LANG_AND_ID:CXX,Clang,AppleClang>:-fmacro-backtrace-limit=1>)
endfunction()
