# Small helpers so that each folder's CMakeLists.txt stays a few lines long.
#
#   csa_library(NAME [SOURCES a.cc ...] [HEADERS a.h ...] [DEPS lib ...])
#       A library of the add-on's own code: static, position independent,
#       hidden visibility, warnings as errors; header-only (an INTERFACE
#       library) when it has no sources. The add-on links these. DEPS are
#       the libraries below it that it uses (linked PUBLIC).
#       HEADERS are the headers it owns. Left out, it owns every header in
#       the folders of its sources (or in its own folder), test support
#       excepted; a folder that holds several libraries (common/) lists them.
#   csa_add_sources(NAME a.cc ...)
#       Adds sources to a library defined elsewhere (a group's .cmake file
#       extending its folder's library), for the build and the include check.
#   csa_test_support(NAME [SOURCES ...] [HEADERS ...] [DEPS ...])
#       The test support of one library: <concept>_test_support.{h,cc}
#       files beside the code they support, built into <library>_test_support.
#       Test programs list it in their DEPS. Support shared by tests of
#       several layers, with no project dependency, is `test_support`
#       (tests/support/), which every test program links.
#   csa_test(NAME SOURCES a_test.cc DEPS lib [LABELS concurrency])
#       A GoogleTest program, registered with CTest. Label the tests of
#       concurrent code "concurrency": `ctest --preset tsan -L concurrency`
#       runs just them under ThreadSanitizer (CI runs every test there).
#   csa_benchmark(NAME SOURCES a_benchmark.cc DEPS lib)
#       A Google Benchmark program (bench/).
#   csa_fuzzer(NAME SOURCES a_fuzzer.cc DEPS lib)
#       A libFuzzer target, built only by the fuzz preset.
#   csa_host_library(NAME SOURCES ... DEPS ...)
#       A stand-in host shared library (default visibility, it is an API).
#       It owns the headers of its folder and is in the include check: it
#       may include the headers of the host libraries it links and, of the
#       add-on's, only the host contract (cmake/HostContract.cmake); it never
#       links an add-on library.
#   csa_layer(NAME FILES ... DEPS ...)
#       Enters a target that is not made by csa_library (the add-on shared
#       library) into the include check.
#
#   csa_add_layer_picture_check(ROOT README)
#       Draws the libraries ROOT is built from, with their links, and checks
#       the picture in README against it (test "LayerPicture").
#
# The include check (test "LibraryLayering", cmake/check_layering.cmake): a
# file of a library or test support target may include only headers of its
# own target and of the libraries it links, directly or through others. So
# no library includes a header of a layer above it, and a header that belongs
# to no library is refused as well. A header under a folder's internal/ is
# private to that folder: a file of any other folder that includes it fails
# the check.

set(CSA_WARNINGS -Wall -Wextra -Wpedantic -Werror)

function(csa_apply_common target)
  target_compile_options(${target} PRIVATE ${CSA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# Records `name`, the files it owns (absolute, or relative to the current
# folder) and its DEPS for the include check. Generated files (in the build
# folder) are left out: they exist only once built.
function(csa_layer name)
  cmake_parse_arguments(ARG "" "" "FILES;DEPS" ${ARGN})
  set(files "")
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(absolute ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${absolute}" "${PROJECT_BINARY_DIR}/" generated)
    if(generated EQUAL 0)
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    list(APPEND files ${relative})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY CSA_LAYERED_TARGETS ${name})
  set_property(GLOBAL PROPERTY CSA_LAYER_FILES_${name} ${files})
  set_property(GLOBAL PROPERTY CSA_LAYER_DEPS_${name} ${ARG_DEPS})
endfunction()

# Sets `out` to HEADERS when given, else to the headers in the folders of
# SOURCES (or the current folder), test support left out. Sources the build
# generates (in the build folder) own no headers: their folder fills while
# building, so a configure-time glob over it would differ on every later
# build and re-run CMake each time.
function(_csa_owned_headers out sources headers)
  if(headers)
    set(${out} ${headers} PARENT_SCOPE)
    return()
  endif()
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(source IN LISTS sources)
    get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(dir ${absolute} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(found "")
  foreach(dir IN LISTS dirs)
    string(FIND "${dir}/" "${PROJECT_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      continue()
    endif()
    file(GLOB in_dir CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND found ${in_dir})
  endforeach()
  list(FILTER found EXCLUDE REGEX "_test_support\\.h$")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The common part of csa_library and csa_test_support.
function(_csa_layered_library name sources headers deps)
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    set_target_properties(${name} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    csa_apply_common(${name})
    if(deps)
      target_link_libraries(${name} PUBLIC ${deps})
    endif()
  else()
    add_library(${name} INTERFACE ${headers})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    if(deps)
      target_link_libraries(${name} INTERFACE ${deps})
    endif()
  endif()
  csa_layer(${name} FILES ${sources} ${headers} DEPS ${deps})
endfunction()

function(csa_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY CSA_ADDON_LIBRARIES ${name})
  _csa_owned_headers(headers "${ARG_SOURCES}" "${ARG_HEADERS}")
  _csa_layered_library(${name} "${ARG_SOURCES}" "${headers}" "${ARG_DEPS}")
endfunction()

function(csa_add_sources name)
  target_sources(${name} PRIVATE ${ARGN})
  set(files "")
  foreach(file IN LISTS ARGN)
    get_filename_component(absolute ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    list(APPEND files ${relative})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY CSA_LAYER_FILES_${name} ${files})
endfunction()

function(csa_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  _csa_layered_library(${name} "${ARG_SOURCES}" "${ARG_HEADERS}" "${ARG_DEPS}")
endfunction()

function(csa_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY CSA_HOST_LIBRARIES ${name})
  csa_apply_common(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
  _csa_owned_headers(headers "${ARG_SOURCES}" "")
  csa_layer(${name} FILES ${ARG_SOURCES} ${headers} DEPS ${ARG_DEPS})
endfunction()

function(csa_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  csa_apply_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support GTest::gmock GTest::gtest_main)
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

function(csa_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  csa_apply_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support benchmark::benchmark)
endfunction()

function(csa_fuzzer name)
  if(NOT CSA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  csa_apply_common(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support)
endfunction()

# Writes what the include check needs (each layered target's files and the
# targets it may include from) and registers the check as a test. Called
# once, after every folder has been added.
function(csa_add_layering_check)
  get_property(targets GLOBAL PROPERTY CSA_LAYERED_TARGETS)
  get_property(host_libraries GLOBAL PROPERTY CSA_HOST_LIBRARIES)
  get_property(addon_libraries GLOBAL PROPERTY CSA_ADDON_LIBRARIES)
  set(manifest "set(CSA_TARGETS \"${targets}\")\n")
  string(APPEND manifest "set(CSA_HOST_LIBRARIES \"${host_libraries}\")\n")
  string(APPEND manifest "set(CSA_ADDON_LIBRARIES \"${addon_libraries}\")\n")
  string(APPEND manifest "set(CSA_HOST_CONTRACT \"${CSA_HOST_CONTRACT_HEADERS}\")\n")
  foreach(target IN LISTS targets)
    get_property(files GLOBAL PROPERTY CSA_LAYER_FILES_${target})
    # Everything reachable through DEPS, layered or not.
    get_property(pending GLOBAL PROPERTY CSA_LAYER_DEPS_${target})
    set(reachable "")
    while(pending)
      list(POP_FRONT pending dep)
      if(dep IN_LIST reachable)
        continue()
      endif()
      list(APPEND reachable ${dep})
      get_property(more GLOBAL PROPERTY CSA_LAYER_DEPS_${dep})
      list(APPEND pending ${more})
    endwhile()
    string(APPEND manifest "set(CSA_FILES_${target} \"${files}\")\n")
    string(APPEND manifest "set(CSA_REACHES_${target} \"${reachable}\")\n")
  endforeach()
  set(manifest_file ${PROJECT_BINARY_DIR}/layering_manifest.cmake)
  file(WRITE ${manifest_file} "${manifest}")
  add_test(NAME LibraryLayering
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DMANIFEST=${manifest_file}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake)
endfunction()

# Registers the test IncludeGuardsNamePaths: every header's guard is named
# after its path (check_include_guards.cmake).
function(csa_add_include_guard_check)
  add_test(NAME IncludeGuardsNamePaths
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_include_guards.cmake)
endfunction()

# The targets `target` links directly, as the build links them: project
# targets only (imported ones, such as GoogleTest, and plain linker flags
# are left out).
function(_csa_direct_links target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(items ${target} LINK_LIBRARIES)
  endif()
  set(links "")
  foreach(item IN LISTS items)
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        list(APPEND links ${item})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# Writes the picture of the libraries that `root` is built from, read from
# the targets' own links: one row per library, highest first (a library sits
# above everything it links), each with the libraries it links directly,
# leaving out links that a longer path already implies. Host libraries
# (csa_host_library) appear only as links, under their file names. The same
# graph goes to `dot_file` for Graphviz. The README shows the picture, and
# the test LayerPicture fails when the two differ.
function(csa_write_layer_picture root text_file dot_file)
  get_property(host_libraries GLOBAL PROPERTY CSA_HOST_LIBRARIES)
  # Every target reachable from root, with its direct links.
  set(nodes "")
  set(pending ${root})
  while(pending)
    list(POP_FRONT pending node)
    if(node IN_LIST nodes)
      continue()
    endif()
    list(APPEND nodes ${node})
    _csa_direct_links(${node} links_${node})
    list(APPEND pending ${links_${node}})
  endwhile()
  # What each target reaches through its links.
  foreach(node IN LISTS nodes)
    set(reach_${node} "")
    set(pending ${links_${node}})
    while(pending)
      list(POP_FRONT pending dep)
      if(NOT dep IN_LIST reach_${node})
        list(APPEND reach_${node} ${dep})
        list(APPEND pending ${links_${dep}})
      endif()
    endwhile()
  endforeach()
  # Direct links that no other direct link reaches, and each target's height
  # (0 for a target that links nothing, else one more than its highest link).
  list(LENGTH nodes count)
  foreach(node IN LISTS nodes)
    set(shown_${node} "")
    foreach(dep IN LISTS links_${node})
      set(implied OFF)
      foreach(other IN LISTS links_${node})
        if(NOT other STREQUAL dep AND dep IN_LIST reach_${other})
          set(implied ON)
        endif()
      endforeach()
      if(NOT implied)
        list(APPEND shown_${node} ${dep})
      endif()
    endforeach()
    set(height_${node} 0)
  endforeach()
  foreach(round RANGE ${count})
    foreach(node IN LISTS nodes)
      foreach(dep IN LISTS links_${node})
        if(NOT height_${node} GREATER height_${dep})
          math(EXPR height_${node} "${height_${dep}} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(top 0)
  set(width 0)
  foreach(node IN LISTS nodes)
    if(height_${node} GREATER top)
      set(top ${height_${node}})
    endif()
    string(LENGTH ${node} length)
    if(length GREATER width)
      set(width ${length})
    endif()
  endforeach()
  # The rows, highest first, equal heights by name.
  set(text "")
  set(dot "digraph libraries {\n  rankdir=TB;\n  node [shape=box];\n")
  foreach(height RANGE ${top} 0 -1)
    set(row "")
    foreach(node IN LISTS nodes)
      if(height_${node} EQUAL height AND NOT node IN_LIST host_libraries)
        list(APPEND row ${node})
      endif()
    endforeach()
    list(SORT row)
    foreach(node IN LISTS row)
      set(names "")
      foreach(dep IN LISTS shown_${node})
        set(name ${dep})
        if(dep IN_LIST host_libraries)
          set(name lib${dep}.so)
          string(APPEND dot "  \"${name}\" [style=dashed];\n")
        endif()
        list(APPEND names ${name})
        string(APPEND dot "  \"${node}\" -> \"${name}\";\n")
      endforeach()
      list(SORT names)
      if(names)
        string(LENGTH ${node} length)
        math(EXPR padding "${width} - ${length} + 1")
        string(REPEAT " " ${padding} gap)
        list(JOIN names ", " joined)
        string(APPEND text "${node}${gap}-> ${joined}\n")
      else()
        string(APPEND text "${node}\n")
      endif()
    endforeach()
  endforeach()
  string(APPEND dot "}\n")
  file(WRITE ${text_file} "${text}")
  file(WRITE ${dot_file} "${dot}")
endfunction()

# Writes the picture of the libraries `root` is built from
# (csa_write_layer_picture) to <build>/layers.txt and <build>/layers.dot, and
# registers the test LayerPicture, which fails when the picture in `readme`
# (the block between its "layers" markers) differs from it.
function(csa_add_layer_picture_check root readme)
  set(picture ${PROJECT_BINARY_DIR}/layers.txt)
  csa_write_layer_picture(${root} ${picture} ${PROJECT_BINARY_DIR}/layers.dot)
  add_test(NAME LayerPicture
           COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/${readme} -DPICTURE=${picture}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_layer_picture.cmake)
endfunction()
