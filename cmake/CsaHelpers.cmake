# Small helpers so that each folder's CMakeLists.txt stays a few lines long.
#
#   csa_library(NAME SOURCES a.cc b.cc DEPS other_lib)
#       A static library of the add-on's own code: position independent,
#       hidden visibility, warnings as errors. The add-on links these.
#   csa_test(NAME SOURCES a_test.cc DEPS lib [LABELS concurrency])
#       A GoogleTest program, registered with CTest. Programs labelled
#       "concurrency" also run under ThreadSanitizer in CI.
#   csa_host_library(NAME SOURCES ... DEPS ...)
#       A stand-in host shared library (default visibility, it is an API).

set(CSA_WARNINGS -Wall -Wextra -Wpedantic -Werror)

function(csa_apply_common target)
  target_compile_options(${target} PRIVATE ${CSA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

function(csa_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  csa_apply_common(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

function(csa_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  csa_apply_common(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()

function(csa_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  csa_apply_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(CSA_FUZZ)
    # The fuzzing build defines test programs (so folders may set their
    # properties) but neither builds nor registers them.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "CSA_BUILD_LIB_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
               LABELS "${ARG_LABELS}")
endfunction()

function(csa_fuzzer name)
  if(NOT CSA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  csa_apply_common(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
