# The architectures hiya is built for, Debian's release architectures (and
# loong64, which Debian 14 adds), one row each:
#   Debian name; GNU triplet of Debian's compiler for it; musl's multiarch
#   folder (under /usr/lib and /usr/include); qemu-user's CPU name; ELF
#   machine; Debian's baseline processor, as qemu's -cpu names it (the tests
#   under emulation run on it: the hard-float 5KEf for MIPS64r2; for loong64
#   the la464, the oldest LoongArch64 core qemu plays, with the LSX vectors of
#   Debian's LA64 v1.0 baseline; for s390x the z900, older than Debian's
#   z196, which qemu cannot play); RPM's name of the architecture; the OCI
#   platform of its container image; the most KiB the static glibc fallback
#   may take stripped (used where the build machine's Debian has no musl-dev
#   for it: the larger of Debian 12's and 13's sizes and about a sixth more,
#   in steps of 64); the Debian releases whose archive carries it (musl-dev
#   and GoogleTest of the architecture come from there; a release without it
#   may still have its cross compiler, as Debian 13 has loong64's).
set(HIYA_ARCHITECTURES
    "amd64    x86_64-linux-gnu        x86_64-linux-musl      x86_64      EM_X86_64    qemu64     x86_64      linux/amd64    768 12,13,14"
    "arm64    aarch64-linux-gnu       aarch64-linux-musl     aarch64     EM_AARCH64   cortex-a53 aarch64     linux/arm64/v8 640 12,13,14"
    "armel    arm-linux-gnueabi       arm-linux-musleabi     arm         EM_ARM       arm926     armv5tel    linux/arm/v5   576 12,13"
    "armhf    arm-linux-gnueabihf     arm-linux-musleabihf   arm         EM_ARM       cortex-a7  armv7hl     linux/arm/v7   448 12,13,14"
    "i386     i686-linux-gnu          i386-linux-musl        i386        EM_386       pentium2   i686        linux/386      768 12,13,14"
    "loong64  loongarch64-linux-gnu   loongarch64-linux-musl loongarch64 EM_LOONGARCH la464      loongarch64 linux/loong64  704 14"
    "mips64el mips64el-linux-gnuabi64 mips64el-linux-musl    mips64el    EM_MIPS      5KEf       mips64el    linux/mips64le 704 12"
    "ppc64el  powerpc64le-linux-gnu   powerpc64le-linux-musl ppc64le     EM_PPC64     power8     ppc64le     linux/ppc64le  960 12,13,14"
    "riscv64  riscv64-linux-gnu       riscv64-linux-musl     riscv64     EM_RISCV     rv64       riscv64     linux/riscv64  512 13,14"
    "s390x    s390x-linux-gnu         s390x-linux-musl       s390x       EM_S390      z900       s390x       linux/s390x    704 12,13,14")

# Finds the row whose Debian name (FIELD debian) or GNU triplet (FIELD
# triplet) is VALUE, and sets HIYA_ARCH, HIYA_GNU_TRIPLET, HIYA_MUSL_FOLDER,
# HIYA_QEMU_CPU, HIYA_ELF_MACHINE, HIYA_OLDEST_CPU, HIYA_RPM_ARCH,
# HIYA_OCI_PLATFORM, HIYA_GLIBC_LIMIT_KIB and HIYA_DEBIAN_RELEASES (a list)
# in the caller; all empty when none is.
function(hiya_find_architecture field value)
    set(index_of_debian 0)
    set(index_of_triplet 1)
    set(found "" "" "" "" "" "" "" "" "" "")
    foreach(row IN LISTS HIYA_ARCHITECTURES)
        string(REGEX REPLACE " +" ";" columns "${row}")
        list(GET columns ${index_of_${field}} key)
        if(key STREQUAL value)
            set(found ${columns})
        endif()
    endforeach()
    foreach(name IN ITEMS HIYA_ARCH HIYA_GNU_TRIPLET HIYA_MUSL_FOLDER HIYA_QEMU_CPU HIYA_ELF_MACHINE
                          HIYA_OLDEST_CPU HIYA_RPM_ARCH HIYA_OCI_PLATFORM HIYA_GLIBC_LIMIT_KIB
                          HIYA_DEBIAN_RELEASES)
        list(POP_FRONT found column)
        string(REPLACE "," ";" column "${column}")
        set(${name} "${column}" PARENT_SCOPE)
    endforeach()
endfunction()

# Sets HIYA_DEBIAN_RELEASE (its number, as in the table's last column; empty
# on testing and unstable, which have none yet) and HIYA_BUILD_MACHINE (how
# messages name it) in the caller, from the build machine's os-release.
function(hiya_find_build_machine_release)
    set(release "")
    set(name "a machine that is not Debian")
    if(EXISTS /etc/os-release)
        file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
        set(id "")
        set(codename "")
        foreach(line IN LISTS os_release)
            string(REGEX REPLACE "^([A-Z_]+)=\"?([^\"]*)\"?$" "\\1;\\2" pair "${line}")
            list(GET pair 0 key)
            list(GET pair 1 value)
            if(key STREQUAL "ID")
                set(id "${value}")
            elseif(key STREQUAL "VERSION_ID")
                set(release "${value}")
            else()
                set(codename "${value}")
            endif()
        endforeach()
        if(id STREQUAL "debian" AND release)
            set(name "Debian ${release} (${codename})")
        elseif(id STREQUAL "debian")
            set(name "Debian ${codename}")
        else()
            set(release "")
        endif()
    endif()
    set(HIYA_DEBIAN_RELEASE "${release}" PARENT_SCOPE)
    set(HIYA_BUILD_MACHINE "${name}" PARENT_SCOPE)
endfunction()
