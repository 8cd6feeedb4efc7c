# Install rules and packages.
#
# Component "addon", the product: libcounter_service_addon.so in the library
# folder, the host contract headers (cmake/HostContract.cmake) under
# include/counter_service_addon/, the CMake package config
# (find_package(CounterServiceAddon)), the pkg-config file and the licence.
#
# Component "testing": the stand-ins of the five host libraries, for trying
# the add-on without a host. They keep the host's sonames (the add-on's
# NEEDED entries name them), so they go to a folder of their own,
# lib/counter_service_addon/host-stand-ins/, which no loader searches: a
# program uses them only when it links them from there, and they never
# shadow or replace a host's libraries. The reference host, the host
# services and the main job are build-tree tools and are not installed.
#
# cpack makes one .deb and one .tar.gz per component.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CSA_PACKAGE_NAME CounterServiceAddon)
set(CSA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/counter_service_addon)
set(CSA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${CSA_PACKAGE_NAME})
set(CSA_INSTALL_STAND_IN_DIR ${CMAKE_INSTALL_LIBDIR}/counter_service_addon/host-stand-ins)
set(CSA_HOST_STAND_INS logging async_service por resource zel_text_bundle)

install(TARGETS counter_service_addon
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT addon)

foreach(header IN LISTS CSA_HOST_CONTRACT_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${CSA_INSTALL_INCLUDEDIR}/${folder} COMPONENT addon)
endforeach()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CounterServiceAddonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}Config.cmake
  INSTALL_DESTINATION ${CSA_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CSA_INSTALL_INCLUDEDIR CSA_INSTALL_STAND_IN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}Config.cmake
              ${PROJECT_BINARY_DIR}/package/${CSA_PACKAGE_NAME}ConfigVersion.cmake
  DESTINATION ${CSA_INSTALL_CMAKEDIR} COMPONENT addon)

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
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT addon)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/counter-service-addon COMPONENT addon)

# The stand-ins find each other in their own folder.
set_target_properties(${CSA_HOST_STAND_INS} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${CSA_HOST_STAND_INS}
  LIBRARY DESTINATION ${CSA_INSTALL_STAND_IN_DIR} COMPONENT testing
  EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME counter-service-addon)
set(CPACK_PACKAGE_VENDOR "counter_service_addon developers")
set(CPACK_PACKAGE_CONTACT "counter_service_addon developers <counter-service-addon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Counter service add-on for a host service, loaded with dlopen")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_COMPONENTS_ALL addon testing)
set(CPACK_COMPONENT_ADDON_DISPLAY_NAME "Counter service add-on")
set(CPACK_COMPONENT_ADDON_DESCRIPTION
    "libcounter_service_addon.so, the host contract headers, the CMake package config and the pkg-config file")
set(CPACK_COMPONENT_TESTING_DISPLAY_NAME "Host library stand-ins (testing only)")
set(CPACK_COMPONENT_TESTING_DESCRIPTION
    "Stand-ins of the five host libraries, in a private folder, for trying the add-on without a host; never a host's libraries")
set(CPACK_COMPONENT_TESTING_DEPENDS addon)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ADDON_PACKAGE_NAME counter-service-addon)
set(CPACK_DEBIAN_TESTING_PACKAGE_NAME counter-service-addon-testing)
# The add-on needs the host's libraries, which a host brings; the C++
# runtime it declares itself.
set(CPACK_DEBIAN_ADDON_PACKAGE_DEPENDS "libstdc++6 (>= 12), libc6 (>= 2.36)")
set(CPACK_DEBIAN_TESTING_PACKAGE_DEPENDS "counter-service-addon (= ${PROJECT_VERSION}), libstdc++6 (>= 12), libc6 (>= 2.36)")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
