# Every file name that the add-on's line tags carry must be a real file of
# the project (X.h or X.cc): hosts and engineers read the tags to find the
# code that raised an error. Test programs are left out; their tags are
# fixtures. Run with: cmake -DSOURCE_DIR=<repo> -P check_line_tag_files.cmake
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/common/*.cc ${SOURCE_DIR}/common/*.h
     ${SOURCE_DIR}/core/*.cc ${SOURCE_DIR}/core/*.h
     ${SOURCE_DIR}/dml/*.cc ${SOURCE_DIR}/dml/*.h
     ${SOURCE_DIR}/statistics/*.cc ${SOURCE_DIR}/statistics/*.h)
set(missing "")
set(checked 0)
foreach(source IN LISTS sources)
  if(source MATCHES "_test\\.cc$|_test_support\\.")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "kFile\\[\\] = \"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*kFile\\[\\] = \"([^\"]+)\".*" "\\1" tagged "${line}")
    math(EXPR checked "${checked} + 1")
    if(NOT EXISTS ${SOURCE_DIR}/${tagged}.cc AND NOT EXISTS ${SOURCE_DIR}/${tagged}.h)
      list(APPEND missing "${source}: ${tagged}")
    endif()
  endforeach()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "line tags name files that do not exist:\n  ${missing}")
endif()
message(STATUS "${checked} line-tag file names checked, all exist")
