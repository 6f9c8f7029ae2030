# hiya for Debian s390x.
set(HIYA_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
