# hiya for Debian ppc64el.
set(HIYA_ARCH ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
