# How a refused build must read, checked on what the build printed. Used by the test scripts
# expect_refusal.cmake and refused_build.cmake.

# Sets out to the number of the first line of file that contains text.
function(line_of out file text)
  file(READ "${file}" contents)
  string(FIND "${contents}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${file} has no line with ${text}")
  endif()
  string(SUBSTRING "${contents}" 0 ${at} before)
  string(REGEX MATCHALL "\n" newlines "${before}")
  list(LENGTH newlines count)
  math(EXPR count "${count} + 1")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# Fails unless output, a failed build's, shows the refusal of one setting: the first line
# that the compiler printed is an error at line `line` of the file named `file_name`, whose
# message is a failed static assertion's with a text that begins with reason, in GCC's
# words ("static assertion failed: <reason>") or Clang's ("static_assert failed due to
# requirement '...' "<reason>..."", or "static assertion failed due to requirement '...':
# <reason>" from Clang 16 on). No other error follows, at most one note on a macro
# expansion (the programs are compiled with wspr_refusal_diagnostics), and no note on what
# the asserted condition reduced to, such as GCC's "the comparison reduces to '(13 != 13)'",
# which would show the refusal codes behind the reason. Sets the variable named by a fifth
# argument, if given, to that first line.
function(check_refusal output reason file_name line)
  # Build tools print their own lines around the compiler's, none of which begins with a
  # file name and a colon followed by a line number or by " In ".
  if(NOT output MATCHES "(^|\n)(([^ \n:]+:[0-9]+:|[^ \n:]+: In |In file included from)[^\n]*)")
    message(FATAL_ERROR "no compiler diagnostic in the build's output:\n${output}")
  endif()
  set(first "${CMAKE_MATCH_2}")
  if(NOT first MATCHES "^([^ :]+):([0-9]+):[0-9]+: error: (.*)$")
    message(FATAL_ERROR "the compiler's first line is not an error:\n  ${first}\n${output}")
  endif()
  get_filename_component(name "${CMAKE_MATCH_1}" NAME)
  set(at_line "${CMAKE_MATCH_2}")
  set(message "${CMAKE_MATCH_3}")
  string(FIND "${message}" "static assertion failed: ${reason}" gcc)
  string(FIND "${message}" "\"${reason}" clang)
  string(FIND "${message}" "': ${reason}" clang16)
  if(NOT name STREQUAL file_name OR NOT at_line EQUAL line
     OR (gcc EQUAL -1 AND clang EQUAL -1 AND clang16 EQUAL -1))
    message(FATAL_ERROR "expected the first line to be the refusal \"${reason}\" at "
                        "${file_name}:${line}; the compiler said first:\n  ${first}\n${output}")
  endif()
  string(REGEX MATCHALL ": error: " errors "${output}")
  list(LENGTH errors error_count)
  string(REGEX MATCHALL "(in expansion of macro|in definition of macro|expanded from macro)"
         notes "${output}")
  list(LENGTH notes note_count)
  if(NOT error_count EQUAL 1 OR note_count GREATER 1)
    message(FATAL_ERROR "expected one error and at most one note on macro expansion, found "
                        "${error_count} and ${note_count}:\n${output}")
  endif()
  if(output MATCHES "note: [^\n]*(reduces to|evaluates to)")
    message(FATAL_ERROR "a note shows what the assertion's condition came to:\n${output}")
  endif()
  if(ARGC GREATER 4)
    set(${ARGV4} "${first}" PARENT_SCOPE)
  endif()
endfunction()
