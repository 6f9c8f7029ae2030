# hiya for Debian armel.
set(HIYA_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
