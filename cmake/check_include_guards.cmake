# The check of the include guards: every header of the tree is guarded by a
# macro named after its path (common/async/job.h: COMMON_ASYNC_JOB_H_), set
# on its first #ifndef, its #define and its closing #endif comment, so that
# a guard says where its file is and two headers never share one.
#   cmake -DSOURCE_DIR=<repo> -P check_include_guards.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false
     ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/catalogue/*.h ${SOURCE_DIR}/common/*.h
     ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/dml/*.h ${SOURCE_DIR}/examples/*.h
     ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/host/*.h ${SOURCE_DIR}/statistics/*.h
     ${SOURCE_DIR}/tests/*.h)
set(wrong "")
set(checked 0)
foreach(header IN LISTS headers)
  string(TOUPPER "${header}" guard)
  string(REGEX REPLACE "[/.-]" "_" guard "${guard}")
  set(guard "${guard}_")
  file(STRINGS ${SOURCE_DIR}/${header} ifndef REGEX "^#ifndef " LIMIT_COUNT 1)
  file(STRINGS ${SOURCE_DIR}/${header} define REGEX "^#define ${guard}$")
  file(STRINGS ${SOURCE_DIR}/${header} endif REGEX "^#endif  // ${guard}$")
  math(EXPR checked "${checked} + 1")
  if(NOT ifndef STREQUAL "#ifndef ${guard}" OR NOT define OR NOT endif)
    list(APPEND wrong "${header}: ${ifndef} (wants ${guard}, also on its #define and closing #endif)")
  endif()
endforeach()
if(wrong)
  string(REPLACE ";" "\n  " wrong "${wrong}")
  message(FATAL_ERROR "include guards that do not name their header's path:\n  ${wrong}")
endif()
message(STATUS "${checked} include guards checked, each names its header's path")
