# The constants at the top of a program's main.cpp, which a user edits: each is defined
# once, as "constexpr <type> NAME = <value>;" or "constexpr <type> NAME[] = <value>;".
# Used at configure time (program_variants.cmake) and by test scripts.

function(_constant_head out name)
  set(${out} "constexpr [^\n=]* ${name}(\\[\\])? = " PARENT_SCOPE)
endfunction()

# Fails unless text, the contents of source, defines name once.
function(_constant_defined_once text source name)
  _constant_head(head ${name})
  # The heads alone are counted: a match's own ";" would split the list.
  string(REGEX MATCHALL "${head}" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${source}: ${count} definitions of ${name}, expected one")
  endif()
endfunction()

# Sets out to the C++ text of the value of constant name in file source.
function(constant_value out source name)
  file(READ "${source}" text)
  _constant_defined_once("${text}" "${source}" ${name})
  _constant_head(head ${name})
  string(REGEX MATCH "${head}([^;\n]*);" definition "${text}")
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# Sets out to the text of file source with each constant NAME that follows set to the C++
# text VALUE (pairs NAME VALUE).
function(edited_constants out source)
  file(READ "${source}" text)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    _constant_defined_once("${text}" "${source}" ${name})
    _constant_head(head ${name})
    string(REGEX REPLACE "(${head})[^;\n]*;" "\\1${value};" text "${text}")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
