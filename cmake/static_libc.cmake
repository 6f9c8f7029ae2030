# Chooses the C library that hiya links statically and defines
# hiya_static_program, the compile and link settings of the program itself.
#
# musl gives the small, fast-starting program; glibc is the fallback that
# every Debian machine with a compiler already has.

set(HIYA_LIBC auto CACHE STRING "C library that hiya links statically: auto, musl or glibc")
set_property(CACHE HIYA_LIBC PROPERTY STRINGS auto musl glibc)

find_file(HIYA_MUSL_SPECS musl-gcc.specs
    PATHS /usr/lib/x86_64-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
    NO_DEFAULT_PATH
    DOC "GCC specs file of musl (Debian package musl-tools)")

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(musl_missing "musl builds need GCC and its musl specs file, and the compiler is ${CMAKE_CXX_COMPILER_ID}")
elseif(NOT EXISTS "${HIYA_MUSL_SPECS}")
    set(musl_missing "musl-gcc.specs was not found; apt-get install musl-tools")
endif()

if(HIYA_LIBC STREQUAL "auto")
    if(musl_missing)
        set(HIYA_LIBC_USED glibc)
        set(libc_reason "musl is not usable (${musl_missing})")
    else()
        set(HIYA_LIBC_USED musl)
        set(libc_reason "found ${HIYA_MUSL_SPECS}")
    endif()
elseif(HIYA_LIBC STREQUAL "musl")
    if(musl_missing)
        message(FATAL_ERROR "HIYA_LIBC=musl, but ${musl_missing}")
    endif()
    set(HIYA_LIBC_USED musl)
    set(libc_reason "HIYA_LIBC=musl, found ${HIYA_MUSL_SPECS}")
elseif(HIYA_LIBC STREQUAL "glibc")
    set(HIYA_LIBC_USED glibc)
    set(libc_reason "HIYA_LIBC=glibc")
else()
    message(FATAL_ERROR "HIYA_LIBC must be auto, musl or glibc, not '${HIYA_LIBC}'")
endif()
message(STATUS "hiya links statically against ${HIYA_LIBC_USED}: ${libc_reason}")
# Kept in the cache for the scripts that read which build this is.
set(HIYA_LIBC_USED ${HIYA_LIBC_USED} CACHE INTERNAL "C library that hiya is linked against")

include(CheckIPOSupported)
check_ipo_supported(RESULT HIYA_LTO OUTPUT lto_problem LANGUAGES CXX)
if(NOT HIYA_LTO)
    message(STATUS "hiya is built without link-time optimisation: ${lto_problem}")
endif()

add_library(hiya_static_program INTERFACE)
# The same source gives the same bytes wherever it is built: folder names are
# mapped away from debug information and file names, and the build id is a
# hash of the content.
set(reproducible_paths
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
target_compile_options(hiya_static_program INTERFACE ${reproducible_paths})
target_link_options(hiya_static_program INTERFACE ${reproducible_paths})
target_compile_options(hiya_static_program INTERFACE
    -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections
    -fno-pie)
# One read-and-execute segment and one read-write segment, packed without
# page padding, and nothing the run does not use: fewer pages to fault in.
target_link_options(hiya_static_program INTERFACE
    -static -no-pie
    -Wl,--gc-sections
    -Wl,-z,noseparate-code
    -Wl,-z,norelro
    -Wl,-z,noexecstack
    -Wl,--build-id=sha1)
if(HIYA_LIBC_USED STREQUAL "musl")
    target_compile_options(hiya_static_program INTERFACE "-specs=${HIYA_MUSL_SPECS}")
    target_link_options(hiya_static_program INTERFACE "-specs=${HIYA_MUSL_SPECS}")
endif()
