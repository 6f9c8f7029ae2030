# Run by cpack after it has made the packages: GNU tar packs the tarball
# again, since CPack's records the builder as its files' owner, which a
# `sudo tar -x` would make the owner of folders such as /usr/local/bin.
# Owner and group are 0 (root), the modes the release's own archives'
# whatever the builder's umask, the times clamped to SOURCE_DATE_EPOCH as
# before, and gzip -n keeps the name and time out.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.tar\\.gz$")
        continue()
    endif()
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/tarball-owner)
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work})
    execute_process(COMMAND tar -xpzf ${package} -C ${work} COMMAND_ERROR_IS_FATAL ANY)
    set(times "")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(times --mtime=@$ENV{SOURCE_DATE_EPOCH} --clamp-mtime)
    endif()
    file(GLOB top RELATIVE ${work} ${work}/*)
    execute_process(
        COMMAND tar --sort=name --numeric-owner --owner=0 --group=0 --mode=u+rwX,go+rX,go-w ${times}
                --format=ustar -cf - -C ${work} ${top}
        COMMAND gzip -9n
        OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${work})
endforeach()
