# hiya for Debian riscv64.
set(HIYA_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
