# Read by cpack for each generator: the Debian package takes the compressed
# manual page and Debian's files; the tarball holds what `cmake --install`
# does, under one top folder.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL program debian)
else()
    set(CPACK_COMPONENTS_ALL program manual)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
