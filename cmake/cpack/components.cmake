# Read by cpack for each generator: the Debian package takes the compressed
# manual page and Debian's files; the RPM the compressed manual page, and the
# licence and copyright file among its licences; the tarball holds what
# `cmake --install` does, under one top folder.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL program debian)
elseif(CPACK_GENERATOR STREQUAL "RPM")
    set(CPACK_COMPONENTS_ALL program rpm)
else()
    set(CPACK_COMPONENTS_ALL program documentation)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# Every time inside the packages is the last commit's, so that one commit
# gives the same packages, byte for byte, whenever it is packaged.
include(${CPACK_HIYA_SOURCE_DIR}/cmake/last_commit_time.cmake)
hiya_take_last_commit_time(${CPACK_HIYA_SOURCE_DIR})
