# The picture check: the README's picture of the libraries (the fenced block
# between the lines "<!-- layers: begin -->" and "<!-- layers: end -->") must
# be the picture the build writes from the targets' links
# (csa_write_layer_picture in cmake/CsaHelpers.cmake), so that a changed link
# or a new library shows in the README.
#
# Run with: cmake -DREADME=<repo>/README.md -DPICTURE=<build>/layers.txt
#                 -P check_layer_picture.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${README} readme)
file(READ ${PICTURE} picture)
string(FIND "${readme}" "<!-- layers: begin -->\n```\n" begin)
string(FIND "${readme}" "```\n<!-- layers: end -->" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${README} has no picture of the libraries: a fenced block between the lines "
                      "\"<!-- layers: begin -->\" and \"<!-- layers: end -->\"")
endif()
string(LENGTH "<!-- layers: begin -->\n```\n" marker)
math(EXPR begin "${begin} + ${marker}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${readme}" ${begin} ${length} shown)
if(NOT shown STREQUAL picture)
  message(NOTICE "The build's picture (${PICTURE}):\n${picture}")
  message(FATAL_ERROR "The picture of the libraries in ${README} differs from the build's links: "
                      "put the picture above between its markers.")
endif()
message(STATUS "The README's picture of the libraries is the build's")
