# hiya for Debian armhf.
set(HIYA_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
