# The architectures hiya is built for, Debian's release architectures, one
# row each:
#   Debian name; GNU triplet of Debian's compiler for it; musl's multiarch
#   folder (under /usr/lib and /usr/include); qemu-user's CPU name; ELF
#   machine; Debian's baseline processor, as qemu's -cpu names it (the tests
#   under emulation run on it: the hard-float 5KEf for MIPS64r2, and for
#   s390x the z900, older than Debian's z196, which qemu cannot play); RPM's
#   name of the architecture; the OCI platform of its container image.
set(HIYA_ARCHITECTURES
    "amd64    x86_64-linux-gnu         x86_64-linux-musl       x86_64   EM_X86_64  qemu64      x86_64   linux/amd64"
    "arm64    aarch64-linux-gnu        aarch64-linux-musl      aarch64  EM_AARCH64 cortex-a53  aarch64  linux/arm64/v8"
    "armel    arm-linux-gnueabi        arm-linux-musleabi      arm      EM_ARM     arm926      armv5tel linux/arm/v5"
    "armhf    arm-linux-gnueabihf      arm-linux-musleabihf    arm      EM_ARM     cortex-a7   armv7hl  linux/arm/v7"
    "i386     i686-linux-gnu           i386-linux-musl         i386     EM_386     pentium2    i686     linux/386"
    "mips64el mips64el-linux-gnuabi64  mips64el-linux-musl     mips64el EM_MIPS    5KEf        mips64el linux/mips64le"
    "ppc64el  powerpc64le-linux-gnu    powerpc64le-linux-musl  ppc64le  EM_PPC64   power8      ppc64le  linux/ppc64le"
    "riscv64  riscv64-linux-gnu        riscv64-linux-musl      riscv64  EM_RISCV   rv64        riscv64  linux/riscv64"
    "s390x    s390x-linux-gnu          s390x-linux-musl        s390x    EM_S390    z900        s390x    linux/s390x")

# Finds the row whose Debian name (FIELD debian) or GNU triplet (FIELD
# triplet) is VALUE, and sets HIYA_ARCH, HIYA_GNU_TRIPLET, HIYA_MUSL_FOLDER,
# HIYA_QEMU_CPU, HIYA_ELF_MACHINE, HIYA_OLDEST_CPU, HIYA_RPM_ARCH and
# HIYA_OCI_PLATFORM in the caller; all empty when none is.
function(hiya_find_architecture field value)
    set(index_of_debian 0)
    set(index_of_triplet 1)
    set(found "" "" "" "" "" "" "" "")
    foreach(row IN LISTS HIYA_ARCHITECTURES)
        string(REGEX REPLACE " +" ";" columns "${row}")
        list(GET columns ${index_of_${field}} key)
        if(key STREQUAL value)
            set(found ${columns})
        endif()
    endforeach()
    foreach(name IN ITEMS HIYA_ARCH HIYA_GNU_TRIPLET HIYA_MUSL_FOLDER HIYA_QEMU_CPU HIYA_ELF_MACHINE
                          HIYA_OLDEST_CPU HIYA_RPM_ARCH HIYA_OCI_PLATFORM)
        list(POP_FRONT found column)
        set(${name} "${column}" PARENT_SCOPE)
    endforeach()
endfunction()
