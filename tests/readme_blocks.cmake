# The README's commands and code, read by the tests that run or compile them as a user
# would, so that the README cannot drift from what is tested. A block is marked by an HTML
# comment line of its own right above it, "<!-- <marker> -->", which the rendered README
# does not show.

# Sets <prefix>_count to the number of blocks that follow the marker in the file readme, and
# <prefix>_0, <prefix>_1, ... to each block: an indented block's lines without their four
# spaces of indentation, or a fenced block's lines between its fences.
function(readme_blocks prefix readme marker)
  file(READ "${readme}" text)
  set(marker "<!-- ${marker} -->\n")
  string(LENGTH "${marker}" marker_length)
  set(count 0)
  string(FIND "${text}" "${marker}" at)
  while(at GREATER_EQUAL 0)
    math(EXPR at "${at} + ${marker_length}")
    string(SUBSTRING "${text}" ${at} -1 text)
    if(text MATCHES "^\n?```[a-z]*\n(([^`][^\n]*\n|\n)*)```")
      set(block "${CMAKE_MATCH_1}")
    elseif(text MATCHES "^\n?((    [^\n]*\n)+)")
      string(REGEX REPLACE "(^|\n)    " "\\1" block "${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${readme}: no code block after \"${marker}\"")
    endif()
    set(${prefix}_${count} "${block}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
    string(FIND "${text}" "${marker}" at)
  endwhile()
  if(count EQUAL 0)
    message(FATAL_ERROR "${readme}: no block marked \"${marker}\"")
  endif()
  set(${prefix}_count ${count} PARENT_SCOPE)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${readme}")
  endif()
endfunction()
