# hiya for Debian mips64el.
set(HIYA_ARCH mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
