# Edits of a source's text, as a user makes them; each fails the configure unless what it
# changes is found exactly once.

# In the text in variable var, sets each constant NAME that follows to the C++ text VALUE
# (pairs NAME VALUE); each must be defined as "constexpr <type> NAME = ...;" or
# "constexpr <type> NAME[] = ...;".
function(set_constants var)
  set(text "${${var}}")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    set(head "constexpr [^\n=]* ${name}(\\[\\])? = ")
    string(REGEX MATCHALL "${head}" found "${text}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${count} definitions of ${name}, expected one")
    endif()
    string(REGEX REPLACE "(${head})[^;\n]*;" "\\1${value};" text "${text}")
  endwhile()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# In the text in variable var, replaces the one occurrence of from with to.
function(replace_once var from to)
  string(FIND "${${var}}" "${from}" first)
  string(FIND "${${var}}" "${from}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "\"${from}\" is not in the text exactly once")
  endif()
  string(REPLACE "${from}" "${to}" text "${${var}}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
