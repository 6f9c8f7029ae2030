# The Debian package, the RPM (where rpmbuild is installed) and the tarball,
# made by `cpack` in the build folder.
#
# Debian wants the manual page, changelog and NEWS compressed and a copyright file
# beside them, so the package takes those from a component of its own that a
# plain `cmake --install` leaves out; the RPM likewise has the copyright file
# among its licences.

# The C library linked in: its licence goes into the copyright file, and its
# Debian source package and version into the (Static-)Built-Using field, as
# Debian asks of statically linked programs.
file(READ packaging/copyright-${HIYA_LIBC_USED} HIYA_LIBC_COPYRIGHT)
# Its first lines go on with the header's Copyright field: their indent stays.
string(REGEX REPLACE "\n+$" "" HIYA_LIBC_COPYRIGHT "${HIYA_LIBC_COPYRIGHT}")
configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

# A musl built here names the source package it was built from.
set(CPACK_HIYA_BUILT_USING "${HIYA_LIBC_SOURCE}")
set(libc_unowned FALSE)
if(NOT CPACK_HIYA_BUILT_USING)
    file(REAL_PATH "${HIYA_LIBC_ARCHIVE}" libc_archive)
    execute_process(COMMAND dpkg-query --search ${libc_archive}
        OUTPUT_VARIABLE libc_owner RESULT_VARIABLE libc_unowned ERROR_QUIET)
    string(REGEX REPLACE ":[^:]*$" "" libc_owner "${libc_owner}")
    if(NOT libc_unowned)
        execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package} (= \${source:Version})" ${libc_owner}
            OUTPUT_VARIABLE CPACK_HIYA_BUILT_USING RESULT_VARIABLE libc_unowned ERROR_QUIET)
    endif()
endif()
if(libc_unowned)
    message(STATUS "The Debian package will name no C library's source package: no installed package holds ${libc_archive}")
    set(CPACK_HIYA_BUILT_USING "")
endif()
# Debian 13's policy (4.7) names statically linked code in Static-Built-Using,
# which asks the archive to keep no source; Debian 12's policy (4.6) and its
# lintian know only Built-Using, though its dpkg (1.21.3 on) takes both.
file(STRINGS /etc/os-release debian_release REGEX "^VERSION_ID=")
string(REGEX REPLACE "[^0-9.]" "" debian_release "${debian_release}")
set(CPACK_HIYA_STATIC_BUILT_USING FALSE)
if(CPACK_HIYA_BUILT_USING AND NOT (debian_release AND debian_release VERSION_LESS 13))
    set(CPACK_HIYA_STATIC_BUILT_USING TRUE)
endif()

# The Debian name of the machine the package is for.
if(NOT HIYA_ARCH)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE HIYA_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

find_program(GZIP_EXECUTABLE gzip REQUIRED)
# The changelogs are NEWS's; the Debian one names the publisher's apt suite.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS NEWS)
execute_process(COMMAND scripts/changelog debian "${HIYA_CONTACT}" stable
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog
    COMMAND_ERROR_IS_FATAL ANY)
# -n keeps names and times out of the archives, so they build the same each time.
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/hiya.1.gz ${PROJECT_BINARY_DIR}/debian/changelog.gz
           ${PROJECT_BINARY_DIR}/debian/NEWS.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_BINARY_DIR}/hiya.1 > ${PROJECT_BINARY_DIR}/debian/hiya.1.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_SOURCE_DIR}/NEWS > ${PROJECT_BINARY_DIR}/debian/NEWS.gz
    DEPENDS ${PROJECT_BINARY_DIR}/hiya.1 ${PROJECT_BINARY_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/NEWS
    COMMENT "Compressing the manual page, changelog and NEWS for the Debian package")
add_custom_target(debian_files ALL
    DEPENDS ${PROJECT_BINARY_DIR}/debian/hiya.1.gz ${PROJECT_BINARY_DIR}/debian/changelog.gz
            ${PROJECT_BINARY_DIR}/debian/NEWS.gz)
add_dependencies(debian_files manual_page)

install(FILES ${PROJECT_BINARY_DIR}/debian/hiya.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz ${PROJECT_BINARY_DIR}/debian/NEWS.gz
              ${PROJECT_BINARY_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides RENAME hiya
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/hiya.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES LICENSE ${PROJECT_BINARY_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/hiya COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT rpm EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME hiya)
set(CPACK_PACKAGE_VENDOR "The hiya developers")
set(CPACK_PACKAGE_CONTACT "${HIYA_CONTACT}")
# Read by scripts/release for the image labels; Homepage and URL come from project().
set(CPACK_HIYA_SOURCE "${HIYA_SOURCE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write the lines 20 and hiya to standard output")
set(CPACK_PACKAGE_DESCRIPTION
    "hiya writes the line 20 and then the line hiya to standard output, and\n"
    "exits: one small static executable. What it does with slow readers,\n"
    "broken pipes and failed writes, and its exit status, is in its manual\n"
    "page, hiya(1).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR "DEB;TGZ")
find_program(RPMBUILD_EXECUTABLE rpmbuild)
if(RPMBUILD_EXECUTABLE)
    list(APPEND CPACK_GENERATOR RPM)
else()
    message(STATUS "No RPM will be made: that needs rpmbuild (apt-get install rpm)")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack/components.cmake)
set(CPACK_HIYA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_SYSTEM_NAME Linux-${HIYA_ARCH})
# CPack's Debian control file lacks fields that dpkg-gencontrol gives, and
# its tarball names the builder as owner.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack/deb_control.cmake
    ${PROJECT_SOURCE_DIR}/cmake/cpack/tarball_owner.cmake)
set(CPACK_HIYA_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HIYA_ARCH})
# Static: no shared libraries to depend on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${HIYA_RPM_ARCH})
# hiya's licence, and those of the C library's code linked in: for musl,
# the architecture's, as the table says.
if(HIYA_LIBC_USED STREQUAL "musl")
    set(licences MIT ${HIYA_MUSL_LICENCES})
    list(REMOVE_DUPLICATES licences)
    list(JOIN licences " AND " CPACK_RPM_PACKAGE_LICENSE)
else()
    set(CPACK_RPM_PACKAGE_LICENSE "MIT AND LGPL-2.1-or-later")
endif()
# What rpm itself records where a spec has no Group tag, which Fedora's
# guidelines drop: CPack always writes one.
set(CPACK_RPM_PACKAGE_GROUP Unspecified)
# musl or glibc, linked in statically, as Fedora's guidelines name bundled code.
set(CPACK_RPM_PACKAGE_PROVIDES "bundled(${HIYA_LIBC_USED})")
set(CPACK_RPM_PACKAGE_SUMMARY "Write the lines 20 and hiya to standard output")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_RELOCATABLE OFF)
# Folders that the file system's own package owns.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses /usr/share/doc)
# Static: no shared libraries to require, and nothing for others to require.
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/rpm)
execute_process(COMMAND scripts/changelog rpm "${HIYA_CONTACT}"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_FILE ${PROJECT_BINARY_DIR}/rpm/changelog
    COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm/changelog)
set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The same bytes from every build of one commit: every time is the last
# commit's (SOURCE_DATE_EPOCH), no build host is named, and rpmbuild's own
# post-install steps (stripping, build-id links) are left to what CPack did.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${HIYA_CONTACT}\n" [[
%define _buildhost reproducible
%define source_date_epoch_from_changelog 0
%define clamp_mtime_to_source_date_epoch 1
%define use_source_date_epoch_as_buildtime 1
%define _build_id_links none
%define debug_package %{nil}
%define __os_install_post %{nil}
%define _license_files_dir %{_datadir}/licenses]])
string(JOIN "" CPACK_RPM_SPEC_MORE_DEFINE ${CPACK_RPM_SPEC_MORE_DEFINE})
set(CPACK_RPM_USER_FILELIST
    "%license /usr/share/licenses/hiya/LICENSE" "%license /usr/share/licenses/hiya/copyright"
    "%doc /usr/share/doc/hiya/NEWS")

include(CPack)
