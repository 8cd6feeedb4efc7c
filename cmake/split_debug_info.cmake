# Splits the debug information of a linked shared object off into a file of
# its own, named after the object's build ID as debuggers look it up
# (<DEBUG_ROOT>/.build-id/<first two hex digits>/<the rest>.debug, the
# layout of /usr/lib/debug), and links the object to it with a
# .gnu_debuglink section (the file's name and checksum). The object keeps
# its own debug information: stripping it happens when it is installed.
#
#   cmake -DLIBRARY=<.so> -DDEBUG_ROOT=<folder> -DOBJCOPY=<objcopy>
#         -DREADELF=<readelf> -P split_debug_info.cmake
# Run after each link; the folder holds the debug file of the last link only.
foreach(variable IN ITEMS LIBRARY DEBUG_ROOT OBJCOPY READELF)
  if(NOT ${variable})
    message(FATAL_ERROR "split_debug_info: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${READELF} --notes ${LIBRARY}
  OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
if(failed OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "split_debug_info: ${LIBRARY} has no build ID (link with --build-id)")
endif()
set(debug_file ${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)

file(REMOVE_RECURSE ${DEBUG_ROOT})
file(MAKE_DIRECTORY ${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1})
execute_process(
  COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections ${LIBRARY} ${debug_file}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "split_debug_info: cannot write ${debug_file}")
endif()
# Debug files are data: no execute permission.
file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${debug_file} ${LIBRARY}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "split_debug_info: cannot link ${LIBRARY} to ${debug_file}")
endif()
