# hiya for Debian arm64.
set(HIYA_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
