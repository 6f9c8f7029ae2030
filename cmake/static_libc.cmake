# Chooses the C library that hiya links statically and defines
# hiya_static_program, the compile and link settings of the program itself.
#
# musl gives the small, fast-starting program; glibc is the fallback that
# every Debian machine with a compiler already has.

set(HIYA_LIBC auto CACHE STRING "C library that hiya links statically: auto, musl or glibc")
set_property(CACHE HIYA_LIBC PROPERTY STRINGS auto musl glibc)

# The compiler says which machine and C library it builds for: a triplet such
# as aarch64-linux-gnu (glibc) or x86_64-alpine-linux-musl (musl itself).
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE HIYA_TARGET OUTPUT_STRIP_TRAILING_WHITESPACE)
hiya_find_architecture(gnu_triplet "${HIYA_TARGET}")
# Which musl a foreign architecture gets, and its figures, depend on the
# release: said here, so every build's log names it.
hiya_find_build_machine_release()
message(STATUS "Build machine: ${HIYA_BUILD_MACHINE}")

# Where a glibc compiler is used, musl is the multiarch musl-dev of the same
# machine, wrapped by a specs file made here, as musl-gcc does natively.
set(musl_own "")
set(musl_missing "")
# The source package of a musl built here ("musl (= VERSION)"), for Built-Using.
set(HIYA_LIBC_SOURCE "")
if(HIYA_TARGET MATCHES "-musl")
    set(musl_own "the compiler's own C library is musl (target ${HIYA_TARGET})")
    set(musl_found ${musl_own})
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(musl_missing "musl builds need GCC, and the compiler is ${CMAKE_CXX_COMPILER_ID}")
else()
    if(NOT HIYA_MUSL_FOLDER)
        # A machine outside the table: musl's folder for the same processor.
        string(REGEX REPLACE "-.*" "" processor "${HIYA_TARGET}")
        file(GLOB musl_folders LIST_DIRECTORIES true RELATIVE /usr/lib /usr/lib/${processor}-linux-musl*)
        list(LENGTH musl_folders musl_folder_count)
        if(musl_folder_count EQUAL 1)
            set(HIYA_MUSL_FOLDER ${musl_folders})
        else()
            set(HIYA_MUSL_FOLDER ${processor}-linux-musl)
        endif()
    endif()
    # Debian's multiarch folders, unless the cache names others; where they
    # hold no musl, a native musl-gcc says where its musl is (Fedora's, say,
    # under /usr/<cpu>-linux-musl/).
    set(HIYA_MUSL_LIBRARY_DIR "" CACHE PATH "Folder of musl's libc.a and start files (default: Debian's, or musl-gcc's)")
    set(HIYA_MUSL_INCLUDE_DIR "" CACHE PATH "Folder of musl's headers (default: Debian's, or musl-gcc's)")
    set(musl_library_dir /usr/lib/${HIYA_MUSL_FOLDER})
    set(musl_include_dir /usr/include/${HIYA_MUSL_FOLDER})
    if(NOT CMAKE_CROSSCOMPILING AND NOT EXISTS ${musl_library_dir}/libc.a)
        find_program(HIYA_MUSL_GCC musl-gcc DOC "musl's wrapper of gcc, asked where musl is")
        if(HIYA_MUSL_GCC)
            # The wrapper's own compile and link lines name the folders.
            execute_process(COMMAND ${HIYA_MUSL_GCC} "-###" -static -x c /dev/null -o musl-probe
                ERROR_VARIABLE musl_gcc_lines OUTPUT_QUIET)
            if(musl_gcc_lines MATCHES "-nostdinc -isystem ([^ \n]+)")
                set(musl_include_dir ${CMAKE_MATCH_1})
            endif()
            if(musl_gcc_lines MATCHES "([^ \n\"]+)/crti\\.o")
                set(musl_library_dir ${CMAKE_MATCH_1})
            endif()
        endif()
    endif()
    if(HIYA_MUSL_LIBRARY_DIR)
        set(musl_library_dir ${HIYA_MUSL_LIBRARY_DIR})
    endif()
    if(HIYA_MUSL_INCLUDE_DIR)
        set(musl_include_dir ${HIYA_MUSL_INCLUDE_DIR})
    endif()
    if(CMAKE_CROSSCOMPILING AND HIYA_DEBIAN_RELEASE AND NOT HIYA_DEBIAN_RELEASE IN_LIST HIYA_DEBIAN_RELEASES
       AND NOT HIYA_LIBC STREQUAL "glibc")
        # This release's archive has no musl-dev for the architecture: musl
        # is built from the release's own musl source package, once.
        message(STATUS "${HIYA_BUILD_MACHINE} has no musl-dev:${HIYA_ARCH}: building musl from its source package "
            "(scripts/musl-from-source ${HIYA_ARCH})")
        execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/musl-from-source ${HIYA_ARCH}
            OUTPUT_VARIABLE musl_built OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_VARIABLE musl_build_log RESULT_VARIABLE musl_build_failed)
        if(musl_build_failed)
            string(STRIP "${musl_build_log}" musl_build_log)
            string(REGEX REPLACE ".*\n" "" musl_build_log "${musl_build_log}")
            string(CONCAT musl_missing "${HIYA_BUILD_MACHINE} has no musl-dev:${HIYA_ARCH}, and musl did not build "
                "from its source package: ${musl_build_log}")
        else()
            set(musl_library_dir ${musl_built}/lib)
            set(musl_include_dir ${musl_built}/include)
            file(STRINGS ${musl_built}/source-version HIYA_LIBC_SOURCE)
        endif()
    elseif(NOT EXISTS ${musl_library_dir}/libc.a OR NOT EXISTS ${musl_include_dir}/stdlib.h)
        # A hint only for a package that exists: a foreign architecture's
        # musl-dev is in the archive of the releases that carry it.
        if(NOT CMAKE_CROSSCOMPILING)
            set(install_hint "; apt-get install musl-tools")
        elseif(NOT HIYA_DEBIAN_RELEASE)
            string(CONCAT install_hint "; where this machine's archive carries ${HIYA_ARCH}: dpkg --add-architecture "
                "${HIYA_ARCH}, apt-get update, apt-get install musl-dev:${HIYA_ARCH}")
        else()
            string(CONCAT install_hint "; dpkg --add-architecture ${HIYA_ARCH}, apt-get update, "
                "apt-get install musl-dev:${HIYA_ARCH}")
        endif()
        set(musl_missing "no musl for ${HIYA_TARGET} in ${musl_library_dir}${install_hint}")
    endif()
    if(HIYA_LIBC_SOURCE)
        set(musl_found "built ${HIYA_LIBC_SOURCE} from ${HIYA_BUILD_MACHINE}'s source package, kept in ${musl_built}")
    else()
        set(musl_found "found musl's libc.a in ${musl_library_dir}")
    endif()
endif()

if(HIYA_LIBC STREQUAL "auto")
    if(musl_missing)
        set(HIYA_LIBC_USED glibc)
        set(libc_reason "musl is not usable (${musl_missing})")
    else()
        set(HIYA_LIBC_USED musl)
        set(libc_reason "${musl_found}")
    endif()
elseif(HIYA_LIBC STREQUAL "musl")
    if(musl_missing)
        message(FATAL_ERROR "HIYA_LIBC=musl, but ${musl_missing}")
    endif()
    set(HIYA_LIBC_USED musl)
    set(libc_reason "HIYA_LIBC=musl, ${musl_found}")
elseif(HIYA_LIBC STREQUAL "glibc")
    if(musl_own)
        message(FATAL_ERROR "HIYA_LIBC=glibc, but ${musl_own}")
    endif()
    set(HIYA_LIBC_USED glibc)
    set(libc_reason "HIYA_LIBC=glibc")
else()
    message(FATAL_ERROR "HIYA_LIBC must be auto, musl or glibc, not '${HIYA_LIBC}'")
endif()
message(STATUS "hiya links statically against ${HIYA_LIBC_USED} for ${HIYA_TARGET}: ${libc_reason}")
# The archive linked in, which the Debian package names as built using.
if(HIYA_LIBC_USED STREQUAL "musl" AND NOT musl_own)
    set(HIYA_LIBC_ARCHIVE ${musl_library_dir}/libc.a)
else()
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.a
        OUTPUT_VARIABLE HIYA_LIBC_ARCHIVE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# Kept in the cache for the scripts that read which build this is.
set(HIYA_LIBC_USED ${HIYA_LIBC_USED} CACHE INTERNAL "C library that hiya is linked against")
set(HIYA_LIBC_SOURCE "${HIYA_LIBC_SOURCE}" CACHE INTERNAL "Source package of the musl built for hiya, if one was")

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
    -ffunction-sections -fdata-sections)
target_link_options(hiya_static_program INTERFACE
    -Wl,--gc-sections
    -Wl,-z,noseparate-code
    -Wl,-z,noexecstack
    -Wl,--build-id=sha1)
# Distributions build every program position-independent, with its
# relocations read-only once made (relro) and made at start (bind-now): a
# static PIE relocates itself at start (musl's rcrt1.o). The publisher's own
# builds leave that out, for fewer pages and no relocations at start: one
# read-and-execute segment and one read-write one, packed without padding.
option(HIYA_STATIC_PIE "Link hiya as a static PIE with relro and bind-now, as distributions build programs" OFF)
if(HIYA_STATIC_PIE)
    target_compile_options(hiya_static_program INTERFACE -fPIE)
    target_link_options(hiya_static_program INTERFACE -static-pie -Wl,-z,relro -Wl,-z,now)
else()
    target_compile_options(hiya_static_program INTERFACE -fno-pie)
    target_link_options(hiya_static_program INTERFACE -static -no-pie -Wl,-z,norelro)
endif()
if(HIYA_LIBC_USED STREQUAL "musl" AND NOT musl_own)
    set(musl_specs ${PROJECT_BINARY_DIR}/musl-gcc.specs)
    # The compiler's runtime, where it is of musl's ABI (see gcc_runtime in
    # architectures.table).
    if(HIYA_GCC_RUNTIME STREQUAL "no")
        set(musl_libgcc "")
        set(musl_crtbegin "")
        set(musl_crtend "")
    else()
        set(musl_libgcc "libgcc.a%s %:if-exists(libgcc_eh.a%s)")
        set(musl_crtbegin "crtbeginS.o%s")
        set(musl_crtend "crtendS.o%s")
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/musl-gcc.specs.in ${musl_specs} @ONLY)
    # Where musl's ABI is not the cross compiler's default, as it was built.
    target_compile_options(hiya_static_program INTERFACE "-specs=${musl_specs}" ${HIYA_MUSL_CFLAGS})
    target_link_options(hiya_static_program INTERFACE "-specs=${musl_specs}" ${HIYA_MUSL_CFLAGS})
endif()
