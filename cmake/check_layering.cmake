# The include check: every project header that a file of a library (or test
# support) target includes must belong to that target or to a library it
# links, directly or through others. A lower layer therefore cannot include a
# header of a higher one, and a header that belongs to no library is refused.
# Generated headers under catalogue/ belong to the `catalogue` target;
# headers that are not project files (the standard library, GoogleTest) are
# not checked.
#
# A folder's `internal/` subfolder is private to that folder: a header
# `<folder>/internal/...` may be included only by the files below <folder>
# (itself and its internal/ included). This holds for every C++ file of the
# tree, tests, benchmarks and fuzz targets too, not only for the libraries.
#
# Run with: cmake -DSOURCE_DIR=<repo> -DMANIFEST=<build>/layering_manifest.cmake
#                 -P check_layering.cmake
# The manifest is written at configure time by csa_add_layering_check().
cmake_minimum_required(VERSION 3.25)
include(${MANIFEST})

foreach(target IN LISTS CSA_TARGETS)
  foreach(file IN LISTS CSA_FILES_${target})
    if(DEFINED "CSA_OWNER_${file}" AND NOT "${CSA_OWNER_${file}}" STREQUAL "${target}")
      message(FATAL_ERROR "${file} belongs to both ${CSA_OWNER_${file}} and ${target}")
    endif()
    set("CSA_OWNER_${file}" ${target})
  endforeach()
endforeach()

set(violations "")
set(checked 0)
foreach(target IN LISTS CSA_TARGETS)
  set(allowed ${target} ${CSA_REACHES_${target}})
  set(host OFF)
  if(target IN_LIST CSA_HOST_LIBRARIES)
    set(host ON)
  endif()
  foreach(file IN LISTS CSA_FILES_${target})
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      math(EXPR checked "${checked} + 1")
      if(EXISTS ${SOURCE_DIR}/${included})
        if(NOT DEFINED "CSA_OWNER_${included}")
          list(APPEND violations "${file} (${target}) includes ${included}, which belongs to no library")
          continue()
        endif()
        set(owner ${CSA_OWNER_${included}})
      elseif(included MATCHES "^catalogue/")
        set(owner catalogue)
      else()
        continue()
      endif()
      if(host AND owner IN_LIST CSA_ADDON_LIBRARIES)
        # Host code compiles the host contract of the add-on and nothing
        # else of it; it never links an add-on library.
        if(NOT included IN_LIST CSA_HOST_CONTRACT)
          list(APPEND violations "${file} (${target}) includes ${included}, which is not in the host contract (cmake/HostContract.cmake)")
        endif()
      elseif(NOT owner IN_LIST allowed)
        list(APPEND violations "${file} (${target}) includes ${included} of ${owner}, which ${target} does not link")
      endif()
    endforeach()
  endforeach()
endforeach()

# The private folders. Every .h and .cc of the tree but the build folders.
file(GLOB tops RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(sources "")
foreach(top IN LISTS tops)
  if(top MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY ${SOURCE_DIR}/${top})
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.cc)
  list(APPEND sources ${found})
endforeach()
foreach(file IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/internal/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"(([^\"]*)/internal/[^\"]*)\".*" "\\1;\\2"
           parts "${line}")
    list(GET parts 0 included)
    list(GET parts 1 owner)
    string(FIND "${file}" "${owner}/" at)
    if(NOT at EQUAL 0)
      list(APPEND violations "${file} includes ${included}, which is private to ${owner}/")
    endif()
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" "\n  " violations "${violations}")
  message(FATAL_ERROR "includes against the library order:\n  ${violations}\n"
                      "A library includes only its own headers and those of the libraries below it "
                      "that it links (DEPS of csa_library); a folder's internal/ headers only "
                      "its own files.")
endif()
list(LENGTH CSA_TARGETS count)
message(STATUS "${checked} includes of ${count} libraries checked, none climbs")
