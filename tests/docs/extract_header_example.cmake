# Writes the code example of a header's comment to a file that a test
# compiles, so that the example cannot drift from the code it shows:
#   cmake -DSOURCE_DIR=<repo> -DHEADER=<path in the repo> -DFIRST=<text>
#         -DOUT=<file> -P extract_header_example.cmake
# The example is the run of comment lines indented by three spaces ("//   ")
# that holds the first line starting with "//   <FIRST>"; the lines lose
# that prefix. A #line directive makes the compiler's messages name the
# header and the line of the example there.
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE_DIR}/${HEADER} text)
set(prefix "//   ")
string(FIND "\n${text}" "\n${prefix}${FIRST}" at)
if(at LESS 0)
  message(FATAL_ERROR "${HEADER} has no example line starting with \"${prefix}${FIRST}\"")
endif()
# `at` is the start of the line holding FIRST. Go back to the first line of
# its run of example lines.
string(LENGTH "${prefix}" prefix_length)
while(at GREATER 0)
  math(EXPR before "${at} - 1")
  string(SUBSTRING "${text}" 0 ${before} head)
  string(FIND "${head}" "\n" previous REVERSE)
  math(EXPR previous "${previous} + 1")
  string(SUBSTRING "${text}" ${previous} ${prefix_length} start)
  if(NOT start STREQUAL prefix)
    break()
  endif()
  set(at ${previous})
endwhile()
string(SUBSTRING "${text}" 0 ${at} head)
string(REGEX MATCHALL "\n" newlines "${head}")
list(LENGTH newlines line)
math(EXPR line "${line} + 1")
string(SUBSTRING "${text}" ${at} -1 rest)
string(REGEX MATCH "^(//   [^\n]*\n)+" example "${rest}")
string(REGEX REPLACE "(^|\n)//   " "\\1" example "${example}")
set(generated "// The example of ${HEADER} (tests/docs/extract_header_example.cmake).\n")
string(APPEND generated "#line ${line} \"${HEADER}\"\n${example}")
file(WRITE ${OUT} "${generated}")
