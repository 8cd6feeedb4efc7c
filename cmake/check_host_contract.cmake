# The check behind the test HostContractClosed (cmake/HostContract.cmake):
#   cmake -DSOURCE_DIR=<repository> -DHEADERS=a.h,b.h,... -P check_host_contract.cmake
# Fails, naming each offender, when a listed header is missing or includes a
# project header (#include "...") that is not listed.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" headers "${HEADERS}")
set(failures "")
foreach(header IN LISTS headers)
  if(NOT EXISTS ${SOURCE_DIR}/${header})
    list(APPEND failures "${header}: listed but missing")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    if(NOT included IN_LIST headers)
      list(APPEND failures "${header} includes ${included}, which the host contract does not list")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The host contract is not closed:\n  ${text}")
endif()
