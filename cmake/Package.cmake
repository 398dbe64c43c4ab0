# Debian packages made by CPack from the install components (`./run package`):
#   liboralib1      Runtime       liboralib.so.1, libzuplatform.so.1
#   liboralib-dev   Development   headers, the .so links, the CMake package, oralib.pc
#   oralib-tools    Tools         oralib, zuadmin and their manual pages
# The packages install below /usr. Dependencies on system libraries come from dpkg-shlibdeps;
# liboralib1 carries a shlibs file so that packages built against it depend on it in turn.
# Binaries are stripped: no debugging paths of the build machine end up in a package. The first
# line of each description is the package's synopsis.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oralib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "oralib maintainers <oralib-maintainers@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs of one package that link a library of another: dpkg-shlibdeps finds it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/oralib ${PROJECT_BINARY_DIR}/platform)

set(ORALIB_DEB_VERSION "${PROJECT_VERSION}-1")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liboralib${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The loader's cache is refreshed by dpkg's ldconfig trigger (CPack also adds its own call).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/deb/triggers)
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Oracle agent library of a backup agent\n"
    "liboralib.so runs sqlplus and rman as the Oracle software owner, builds the\n"
    "context of an Oracle instance from the management database, decides whether\n"
    "an archive-log backup must start, reads RMAN logs and names backup pieces.\n"
    "libzuplatform.so holds the platform services it is built against.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liboralib-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "liboralib${PROJECT_VERSION_MAJOR} (= ${ORALIB_DEB_VERSION}), libboost-dev")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Oracle agent library of a backup agent (development files)\n"
    "Headers of liboralib and libzuplatform, their development links, the CMake\n"
    "package (find_package(oralib)) and the pkg-config file oralib.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME oralib-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "liboralib${PROJECT_VERSION_MAJOR} (= ${ORALIB_DEB_VERSION})")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Oracle agent library of a backup agent (command-line tools)\n"
    "oralib shows the registry, environment and paths the library uses, probes\n"
    "Oracle instances, prints the log-backup decision and classifies RMAN logs.\n"
    "zuadmin creates the password key, stores encrypted connect passwords and\n"
    "creates the management database.")

# Every package carries a copyright file in the Debian format (naming the license that Debian
# keeps in /usr/share/common-licenses) and the release notes as its
# Debian changelog (compressed with -9n, as Debian wants it).
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.Debian.in
  ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  RESULT_VARIABLE ORALIB_GZIP_RESULT)
if(NOT ORALIB_GZIP_RESULT EQUAL 0)
  message(FATAL_ERROR "gzip failed on packaging/changelog.Debian")
endif()
foreach(component Runtime Development Tools)
  string(TOUPPER ${component} upper)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/copyright DESTINATION ${doc}
    COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${doc}
    COMPONENT ${component})
endforeach()

include(CPack)
