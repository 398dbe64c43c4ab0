# What `cmake --install` puts in place, and how other projects find it afterwards:
#   include/oralib/, include/platform/   the public headers (OraLib.h and what it includes)
#   lib/liboralib.so.1, lib/libzuplatform.so.1   with their SONAME links
#   bin/oralib, bin/zuadmin              the command-line tool and the administration tool
#   lib/cmake/oralib/                    find_package(oralib): oralib::oralib, oralib::zuplatform
#   lib/pkgconfig/oralib.pc              pkg-config --cflags --libs oralib
#   share/man/man1/oralib.1.gz, ...      generated from the programs' --help (needs help2man)
# Each file belongs to one component, the unit of the Debian packages (cmake/Package.cmake):
# Runtime (the two libraries), Development (headers, links, CMake and pkg-config files) and
# Tools (the programs and their manual pages).
# The Oracle and clean-up stand-ins (oracle-sim, cleanup-sim) are test and demo fixtures, not
# part of an installation: a fake sqlplus under a product prefix would only mislead.
include(CMakePackageConfigHelpers)

# Installed programs find the installed libraries beside them wherever the tree is copied to;
# the Oracle library finds the platform library in its own folder.
file(RELATIVE_PATH ORALIB_BIN_TO_LIB "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
set_target_properties(oralib PROPERTIES INSTALL_RPATH "$ORIGIN")
set(ORALIB_INSTALLED_PROGRAMS oralib-cli zuadmin)
set_target_properties(${ORALIB_INSTALLED_PROGRAMS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/${ORALIB_BIN_TO_LIB}")

install(TARGETS oralib zuplatform EXPORT oralibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${ORALIB_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT Tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/oralib/include/oralib
                  ${PROJECT_SOURCE_DIR}/platform/include/platform
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/oralib/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/oralib COMPONENT Development)

# Manual pages made from what `oralib --help` and `zuadmin --help` print, so that they cannot
# drift from the programs. Without help2man the build goes on without them.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(ORALIB_MAN_PAGES "")
  foreach(program oralib zuadmin)
    if(program STREQUAL "oralib")
      set(target oralib-cli)
      set(summary "the Oracle agent library's command-line tool")
    else()
      set(target zuadmin)
      set(summary "password key, encrypted connect passwords and management database set-up")
    endif()
    # Compressed with -9n (no time stamp), the way Debian keeps manual pages.
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env ZU_REGISTRY_DIR=${PROJECT_BINARY_DIR}/man/registry
              ${HELP2MAN} --no-info --no-discard-stderr --section=1
              --version-string=${PROJECT_VERSION} --name=${summary}
              --output=${page} $<TARGET_FILE:${target}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${target}
      COMMENT "Manual page ${program}.1"
      VERBATIM)
    list(APPEND ORALIB_MAN_PAGES ${page}.gz)
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${ORALIB_MAN_PAGES})
  install(FILES ${ORALIB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
else()
  message(STATUS "help2man not found: no manual pages (./run deps installs it)")
endif()

set(ORALIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/oralib)
install(EXPORT oralibTargets NAMESPACE oralib:: DESTINATION ${ORALIB_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/oralibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/oralibConfig.cmake INSTALL_DESTINATION ${ORALIB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/oralibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/oralibConfig.cmake ${PROJECT_BINARY_DIR}/oralibConfigVersion.cmake
  DESTINATION ${ORALIB_CMAKE_DIR} COMPONENT Development)

# pkg-config paths are written relative to ${prefix} so that the tree can be installed with
# `cmake --install --prefix` anywhere.
set(ORALIB_PC_PREFIX "\${pcfiledir}")
set(ORALIB_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(ORALIB_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORALIB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORALIB_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ORALIB_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" up "${up}")
  string(APPEND ORALIB_PC_PREFIX "/${up}")
  set(ORALIB_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ORALIB_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/oralib.pc.in ${PROJECT_BINARY_DIR}/oralib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/oralib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)
