# Cross-builds hiya for the Debian architecture HIYA_ARCH (a row of
# architectures.table, given by the preset's cacheVariables, or -DHIYA_ARCH=)
# with Debian's cross compiler (g++-<triplet>), and runs what it builds under
# qemu-user, on the oldest processor that Debian builds for there, so that an
# instruction newer than Debian's baseline shows as SIGILL in the tests.
# CMakeLists.txt reads this file before project() too (see there why).
include(${CMAKE_CURRENT_LIST_DIR}/../architectures.cmake)
# try_compile's test projects, check_ipo_supported's whole project too
# (policy CMP0137), read this file again in a cache of their own: they are
# handed HIYA_ARCH.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HIYA_ARCH)
if(NOT HIYA_ARCH)
    message(FATAL_ERROR "No architecture to cross-build for: configure with a preset of architectures.table's "
        "arch column (cmake --preset arm64), or give -DHIYA_ARCH=ARCH")
endif()
set(hiya_asked_arch ${HIYA_ARCH})
hiya_find_architecture(arch "${hiya_asked_arch}")
if(NOT HIYA_GNU_TRIPLET)
    message(FATAL_ERROR "'${hiya_asked_arch}' is not one of Debian's release architectures (the arch column of "
        "architectures.table)")
endif()

# Without the cross compiler nothing can be configured; say whether this
# machine's archive has it, rather than leave CMake to find no compiler.
find_program(HIYA_CROSS_CXX ${HIYA_GNU_TRIPLET}-g++)
if(NOT HIYA_CROSS_CXX)
    hiya_find_build_machine_release()
    execute_process(COMMAND apt-cache show --no-all-versions g++-${HIYA_GNU_TRIPLET}
        RESULT_VARIABLE not_in_archive OUTPUT_QUIET ERROR_QUIET)
    if(not_in_archive)
        message(FATAL_ERROR "No cross compiler for ${HIYA_ARCH}: the package archive of this build machine "
            "(${HIYA_BUILD_MACHINE}) has no g++-${HIYA_GNU_TRIPLET}; ${HIYA_ARCH} is built on a Debian release "
            "that has it")
    endif()
    message(FATAL_ERROR "No cross compiler for ${HIYA_ARCH}: apt-get install g++-${HIYA_GNU_TRIPLET}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${HIYA_GNU_TRIPLET}")
set(CMAKE_C_COMPILER ${HIYA_GNU_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HIYA_GNU_TRIPLET}-g++)

find_program(HIYA_QEMU qemu-${HIYA_QEMU_CPU} DOC "qemu-user emulator for ${HIYA_ARCH} (package qemu-user)")
if(HIYA_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HIYA_QEMU} -cpu ${HIYA_OLDEST_CPU})
endif()
