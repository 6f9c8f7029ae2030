# The Debian package and the tarball, made by `cpack` in the build folder.
#
# Debian wants the manual page and changelog compressed and a copyright file
# beside them, so the package takes those from a component of its own that a
# plain `cmake --install` leaves out.

set(HIYA_MAINTAINER "The hiya developers <hiya@example.org>")

find_program(GZIP_EXECUTABLE gzip REQUIRED)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
# -n keeps names and times out of the archives, so they build the same each time.
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/hiya.1.gz ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_BINARY_DIR}/hiya.1 > ${PROJECT_BINARY_DIR}/debian/hiya.1.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/hiya.1 ${PROJECT_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the manual page and changelog for the Debian package")
add_custom_target(debian_files ALL
    DEPENDS ${PROJECT_BINARY_DIR}/debian/hiya.1.gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/debian/hiya.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides RENAME hiya
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME hiya)
set(CPACK_PACKAGE_VENDOR "The hiya developers")
set(CPACK_PACKAGE_CONTACT "${HIYA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write the lines 20 and hiya to standard output")
set(CPACK_PACKAGE_DESCRIPTION
    "hiya writes the line 20 and then the line hiya to standard output, each in\n"
    "a write request of its own, and exits. It ignores its arguments, never\n"
    "reads standard input, and exits with status 1 when a line could not be\n"
    "written. On a broken pipe it ends by SIGPIPE, as pipeline members do.\n"
    "It is one small static executable that starts in about the time the\n"
    "kernel needs to start a process.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_components.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: no shared libraries to depend on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

include(CPack)
