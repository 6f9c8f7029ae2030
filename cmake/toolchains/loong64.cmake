# hiya for Debian loong64.
set(HIYA_ARCH loong64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
