# Install rules and packages.
#
# Four components, one Debian package and one archive each:
#
#   addon    counter-service-addon: libcounter_service_addon.so, stripped,
#            and the message catalogue (the texts the host's bundle must
#            carry, share/counter-service-addon/messages.tsv)
#   dev      counter-service-addon-dev: the host contract headers
#            (cmake/HostContract.cmake) under include/counter_service_addon/,
#            the CMake package config (find_package(CounterServiceAddon))
#            and the pkg-config file
#   debug    counter-service-addon-dbg: the add-on's debug information, a
#            file named by its build ID under lib/debug/.build-id/, which the
#            add-on names in its .gnu_debuglink section
#   testing  counter-service-addon-testing: the stand-ins of the five host
#            libraries and their pkg-config file, for trying the add-on
#            without a host. They keep the host's sonames (the add-on's
#            NEEDED entries name them), so they go to a folder of their own,
#            lib/counter_service_addon/host-stand-ins/, which no loader
#            searches: a program uses them only when it links them from
#            there, and they never shadow or replace a host's libraries.
#            Installed only when asked for (--component testing).
#
# Each package carries the licence as its copyright file and a changelog.
# The reference host, the host services and the main job are build-tree
# tools and are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CSA_PACKAGE_NAME CounterServiceAddon)
set(CSA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/counter_service_addon)
set(CSA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${CSA_PACKAGE_NAME})
set(CSA_INSTALL_STAND_IN_DIR ${CMAKE_INSTALL_LIBDIR}/counter_service_addon/host-stand-ins)
set(CSA_HOST_STAND_INS logging async_service por resource zel_text_bundle)

set(CSA_MAINTAINER "Counter Service Addon Maintainers <maintainers@counter-service-addon.example>")

# The installed add-on is stripped (cmake --install --strip, and every
# package); its debug information is split off after each link
# (statistics/counter_service/CMakeLists.txt) into the file the "debug"
# component installs.
install(TARGETS counter_service_addon
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT addon NAMELINK_SKIP)
# Where statistics/counter_service/CMakeLists.txt puts it.
set(CSA_DEBUG_ROOT ${PROJECT_BINARY_DIR}/package/debug)
install(DIRECTORY ${CSA_DEBUG_ROOT}/
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/debug COMPONENT debug)

install(FILES ${PROJECT_SOURCE_DIR}/catalogue/messages.tsv
  DESTINATION ${CMAKE_INSTALL_DATADIR}/counter-service-addon COMPONENT addon)

foreach(header IN LISTS CSA_HOST_CONTRACT_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${CSA_INSTALL_INCLUDEDIR}/${folder} COMPONENT dev)
endforeach()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CounterServiceAddonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}Config.cmake
  INSTALL_DESTINATION ${CSA_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CSA_INSTALL_INCLUDEDIR CSA_INSTALL_STAND_IN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}Config.cmake
              ${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}ConfigVersion.cmake
  DESTINATION ${CSA_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: Cflags for the headers; `addon` the path to dlopen. The
# add-on is loaded, not linked, so there are no Libs. The prefix is found
# from the file's own folder, so the file holds wherever the tree is
# installed or unpacked (cmake --install --prefix, the .tar.gz).
set(CSA_PC_PREFIX "\${pcfiledir}")
string(REPLACE "/" ";" _csa_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(_csa_part IN LISTS _csa_parts)
  string(APPEND CSA_PC_PREFIX "/..")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/counter_service_addon.pc.in
  ${PROJECT_BINARY_DIR}/package/counter_service_addon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/counter_service_addon.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
# The stand-ins' own: Libs links them from their private folder.
configure_file(${PROJECT_SOURCE_DIR}/cmake/counter_service_addon_host_stand_ins.pc.in
  ${PROJECT_BINARY_DIR}/package/counter_service_addon_host_stand_ins.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/counter_service_addon_host_stand_ins.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT testing EXCLUDE_FROM_ALL)

# The stand-ins find each other in their own folder.
set_target_properties(${CSA_HOST_STAND_INS} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${CSA_HOST_STAND_INS}
  LIBRARY DESTINATION ${CSA_INSTALL_STAND_IN_DIR} COMPONENT testing
  EXCLUDE_FROM_ALL)

# Each package's documentation folder: the licence as the copyright file,
# and a changelog (gzip -9n, so the same tree gives the same bytes).
find_program(CSA_GZIP gzip REQUIRED)
foreach(component IN ITEMS addon dev debug testing)
  set(CSA_DEB_PACKAGE counter-service-addon)
  if(NOT component STREQUAL "addon")
    set(suffix ${component})
    if(component STREQUAL "debug")
      set(suffix dbg)
    endif()
    set(CSA_DEB_PACKAGE counter-service-addon-${suffix})
  endif()
  set(CSA_PACKAGE_OF_${component} ${CSA_DEB_PACKAGE})
  set(doc ${PROJECT_BINARY_DIR}/package/doc/${CSA_DEB_PACKAGE})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/packaging/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND ${CSA_GZIP} -9nf ${doc}/changelog RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${doc}/changelog")
  endif()
  set(exclude "")
  if(component STREQUAL "testing")
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CSA_DEB_PACKAGE} COMPONENT ${component} ${exclude})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CSA_DEB_PACKAGE} COMPONENT ${component} ${exclude})
endforeach()

set(CPACK_PACKAGE_NAME counter-service-addon)
set(CPACK_PACKAGE_VENDOR "Counter Service Addon Maintainers")
set(CPACK_PACKAGE_CONTACT "${CSA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CSA_MAINTAINER}")
# No package-wide summary: each component's description starts with its
# package's own synopsis line.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_COMPONENTS_ALL addon dev debug testing)
# What is installed is stripped; the debug information is its own package.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# Each archive unpacks into one folder named after it (set per generator).
configure_file(${PROJECT_SOURCE_DIR}/cmake/packaging/cpack_options.cmake.in
  ${PROJECT_BINARY_DIR}/package/cpack_options.cmake COPYONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack_options.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

# Debian descriptions: a synopsis, then the extended lines.
set(CPACK_COMPONENT_ADDON_DISPLAY_NAME "Counter service add-on")
set(CPACK_COMPONENT_ADDON_DESCRIPTION "counter service add-on for a host service
The add-on a host service loads with dlopen (libcounter_service_addon.so).
It offers one component, the counter service, which keeps the counters of
the machine in the host's object registry. It links against the host's
own libraries by soname, and ships the message catalogue its texts need.")
set(CPACK_COMPONENT_DEV_DISPLAY_NAME "Counter service add-on: development files")
set(CPACK_COMPONENT_DEV_DESCRIPTION "counter service add-on - development files
The host contract headers of the counter service add-on, its CMake package
configuration (find_package(CounterServiceAddon)) and its pkg-config file,
for building a host that loads the add-on.")
set(CPACK_COMPONENT_DEBUG_DISPLAY_NAME "Counter service add-on: debug symbols")
set(CPACK_COMPONENT_DEBUG_DESCRIPTION "counter service add-on - debug symbols
The debug information of libcounter_service_addon.so, found by debuggers
through the library's build ID.")
set(CPACK_COMPONENT_TESTING_DISPLAY_NAME "Host library stand-ins (testing only)")
set(CPACK_COMPONENT_TESTING_DESCRIPTION "counter service add-on - host library stand-ins
Stand-ins of the five host libraries the counter service add-on needs, in a
private folder, for trying the add-on without a host. They are test doubles,
never a host's libraries.")
set(CPACK_COMPONENT_DEV_DEPENDS addon)
set(CPACK_COMPONENT_DEBUG_DEPENDS addon)
set(CPACK_COMPONENT_TESTING_DEPENDS dev)

set(CPACK_DEBIAN_ADDON_PACKAGE_NAME ${CSA_PACKAGE_OF_addon})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${CSA_PACKAGE_OF_dev})
set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME ${CSA_PACKAGE_OF_debug})
set(CPACK_DEBIAN_TESTING_PACKAGE_NAME ${CSA_PACKAGE_OF_testing})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_TESTING_PACKAGE_SECTION libdevel)
# The add-on needs the host's libraries, which a host brings; the C++
# runtime it declares itself.
set(CPACK_DEBIAN_ADDON_PACKAGE_DEPENDS "libstdc++6 (>= 12), libc6 (>= 2.36)")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "counter-service-addon (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "counter-service-addon (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TESTING_PACKAGE_DEPENDS
    "counter-service-addon-dev (= ${PROJECT_VERSION}), libstdc++6 (>= 12), libc6 (>= 2.36)")
# The add-on lies in the library folder with a soname: ldconfig runs when
# it is installed or removed.
file(WRITE ${PROJECT_BINARY_DIR}/package/debian/addon/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_ADDON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/debian/addon/triggers)
set(CPACK_DEBIAN_ADDON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
