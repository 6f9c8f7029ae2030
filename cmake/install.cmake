# What `cmake --install` puts in place: the program, its manual page, its
# licence, and the copyright file that the packages carry, with the licence
# of the C library linked into every copy of the program (made in
# packaging.cmake).
include(GNUInstallDirs)

configure_file(man/hiya.1.in ${PROJECT_BINARY_DIR}/hiya.1 @ONLY)

install(TARGETS hiya RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/hiya.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documentation)
install(FILES LICENSE ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT documentation)
