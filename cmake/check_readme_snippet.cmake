# The check behind the test ReadmeHostSnippet:
#   cmake -DEXAMPLE=<main.cc> -DREADME=<README.md> -P check_readme_snippet.cmake
# The README shows how a host uses the add-on with the lines of the example
# host between its two "// [host-snippet]" markers (indented by two spaces
# there): fails when the README does not hold them exactly.
cmake_minimum_required(VERSION 3.25)
file(READ ${EXAMPLE} example)
string(FIND "${example}" "  // [host-snippet]\n" first)
if(first LESS 0)
  message(FATAL_ERROR "${EXAMPLE} has no // [host-snippet] marker")
endif()
string(LENGTH "  // [host-snippet]\n" marker)
math(EXPR begin "${first} + ${marker}")
string(SUBSTRING "${example}" ${begin} -1 rest)
string(FIND "${rest}" "  // [host-snippet]\n" end)
if(end LESS 0)
  message(FATAL_ERROR "${EXAMPLE} has no closing // [host-snippet] marker")
endif()
string(SUBSTRING "${rest}" 0 ${end} snippet)
string(REPLACE "\n  " "\n" snippet "\n${snippet}")
string(SUBSTRING "${snippet}" 1 -1 snippet)
file(READ ${README} readme)
string(FIND "${readme}" "```c++\n${snippet}```\n" found)
if(found LESS 0)
  message(FATAL_ERROR "README.md does not show the host snippet of ${EXAMPLE}; it should read\n```c++\n${snippet}```")
endif()
