# hiya for Debian i386.
set(HIYA_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
