# What `cmake --install` puts in place: the program, its manual page, its
# NEWS, its licence, and the copyright file that the packages carry, with
# the licence of the C library linked into every copy of the program (made in
# packaging.cmake).
include(GNUInstallDirs)
# The folders an install makes, the packages' among them, are 0755 under any
# umask of the builder's.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Made at every build: its behaviour statements are docs/behaviour.md's, and
# its date the last commit's, which changes without CMake knowing.
add_custom_target(manual_page ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${PROJECT_BINARY_DIR}/hiya.1
            -DVERSION=${PROJECT_VERSION} -DHOMEPAGE=${HIYA_HOMEPAGE} -DCONTACT=${HIYA_CONTACT}
            -P ${PROJECT_SOURCE_DIR}/cmake/scripts/manual_page.cmake
    BYPRODUCTS ${PROJECT_BINARY_DIR}/hiya.1
    COMMENT "Making the manual page from man/hiya.1.in and docs/behaviour.md"
    VERBATIM)

install(TARGETS hiya RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/hiya.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documentation)
install(FILES LICENSE NEWS ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT documentation)
