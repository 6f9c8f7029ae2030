# Cross-builds hiya for the Debian architecture HIYA_ARCH with Debian's cross
# compiler (g++-<triplet>), and runs what it builds under qemu-user, on the
# oldest processor that Debian builds for there, so that an instruction
# newer than Debian's baseline shows as SIGILL in the tests. The file
# of each architecture beside this one names it and includes this.
include(${CMAKE_CURRENT_LIST_DIR}/../architectures.cmake)
hiya_find_architecture(debian "${HIYA_ARCH}")
if(NOT HIYA_GNU_TRIPLET)
    message(FATAL_ERROR "'${HIYA_ARCH}' is not one of Debian's release architectures")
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
