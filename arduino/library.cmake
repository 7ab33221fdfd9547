# cmake -DROOT=<project> -DOUT=<folder> [-DURL=<url>] [-DZIP=<file>] -P library.cmake
#
# Assembles the project's libraries as one Arduino library in the 1.5 format, from the sources as
# they are now, and zips it: <folder>/wspr-beacon-<version>.zip, or the ZIP file named, whose one
# top folder WSPR_Beacon is what the IDE's "Add .ZIP Library" installs. The version is the
# project's.
#
#   WSPR_Beacon/library.properties
#   WSPR_Beacon/keywords.txt            the public headers' types, functions and constants
#   WSPR_Beacon/src/wspr.h ...          one header per library, so that <wspr.h> finds it
#   WSPR_Beacon/src/wspr/ ...           each library's sources and headers as in the project
#   WSPR_Beacon/examples/Symbols/       from arduino/examples
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS ROOT OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "usage: cmake -DROOT=<project> -DOUT=<folder> [-DURL=<url>] [-DZIP=<file>] "
                        "-P library.cmake")
  endif()
endforeach()
if(NOT DEFINED URL)
  set(URL "https://www.wsprnet.org/")
endif()

file(READ ${ROOT}/CMakeLists.txt top)
if(NOT top MATCHES "project\\(wspr VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "${ROOT}/CMakeLists.txt: no project(wspr VERSION x.y.z)")
endif()
set(VERSION ${CMAKE_MATCH_1})

# The libraries and each one's public header; the IDE adds the includes= headers to a sketch
# with Sketch > Include Library.
set(libraries wspr si5351 utc beacon)
set(stage ${OUT}/stage)
set(library ${stage}/WSPR_Beacon)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${library}/src)

set(INCLUDES "")
set(keyword_text "")
foreach(name IN LISTS libraries)
  # Everything the library builds from; its CMakeLists.txt is for CMake alone.
  file(GLOB sources ${ROOT}/${name}/*.h ${ROOT}/${name}/*.cpp)
  file(COPY ${sources} DESTINATION ${library}/src/${name})
  file(WRITE ${library}/src/${name}.h
    "// The ${name} library, as a sketch includes it: #include <${name}.h>.\n"
    "#include \"${name}/${name}.h\"\n")
  list(APPEND INCLUDES ${name}.h)
  file(READ ${ROOT}/${name}/${name}.h header)
  string(APPEND keyword_text "${header}")
endforeach()
list(JOIN INCLUDES "," INCLUDES)
configure_file(${CMAKE_CURRENT_LIST_DIR}/library.properties.in ${library}/library.properties @ONLY)

# keywords.txt: the types (KEYWORD1), the functions (KEYWORD2) and the constants (LITERAL1)
# that the public headers declare, each once, in order of name; a name and its kind are
# separated by one tab, as the IDE reads them. The headers' own macros (include guards, the
# PROGMEM attribute, the refusal lists' X-macros) are no words for a sketch.
string(REGEX MATCHALL "(struct|enum) [a-z0-9_]+ {" types "${keyword_text}")
string(REGEX MATCHALL "[a-z0-9_]+\\(" functions "${keyword_text}")
string(REGEX MATCHALL "(WSPR|SI5351|UTC|BEACON)_[A-Z0-9_]+" constants "${keyword_text}")
list(TRANSFORM types REPLACE "^(struct|enum) ([a-z0-9_]+) {$" "\\2")
list(TRANSFORM functions REPLACE "\\($" "")
list(FILTER functions INCLUDE REGEX "^(wspr|si5351|utc|beacon)_")
list(FILTER constants EXCLUDE REGEX "_H$|_PROGMEM$|_REFUSALS$|_REFUSAL_CODE$")
set(keywords "")
foreach(kind IN ITEMS types:KEYWORD1 functions:KEYWORD2 constants:LITERAL1)
  string(REPLACE ":" ";" kind ${kind})
  list(GET kind 0 list)
  list(GET kind 1 word)
  list(REMOVE_DUPLICATES ${list})
  list(SORT ${list})
  foreach(name IN LISTS ${list})
    string(APPEND keywords "${name}\t${word}\n")
  endforeach()
endforeach()
file(WRITE ${library}/keywords.txt "${keywords}")

file(COPY ${CMAKE_CURRENT_LIST_DIR}/examples DESTINATION ${library})

# A fixed time on every entry, so that the same sources give the same ZIP.
if(DEFINED ZIP)
  set(zip ${ZIP})
else()
  set(zip ${OUT}/wspr-beacon-${VERSION}.zip)
endif()
file(REMOVE ${zip})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip --mtime=2000-01-01
                        WSPR_Beacon
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${zip}")
endif()
message(STATUS "Arduino library: ${zip}")
