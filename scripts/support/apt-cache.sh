# shellcheck shell=bash
# Sourced by the scripts that ask apt what the archive has. apt_cache
# ARGUMENT... is apt-cache, and apt_get ARGUMENT... apt-get, but where this
# machine's apt keeps no package cache (Dir::Cache::pkgcache "", as
# container images set it) they keep one of their own, in
# ${XDG_CACHE_HOME:-~/.cache}/hiya/apt: without one, each look-up or
# download builds it anew from every architecture's lists (5 s, where a
# kept one answers in about 1). apt makes it again itself when the lists
# or the installed packages change: from the kept lists' part alone (its
# source cache) in the second case, in about 2 s.
apt_cache() { with_kept_cache apt-cache "$@"; }
# The version of PACKAGE (name or name:arch) that apt would install, or
# nothing where the archive has none: apt-cache policy answers from the
# package cache alone, where show reads the lists that apt may keep
# compressed (a second each).
apt_candidate() {
    LC_ALL=C apt_cache policy "$1" 2>/dev/null | sed -n '/^  Candidate: (none)$/d; s/^  Candidate: //p'
}
apt_get() { with_kept_cache apt-get "$@"; }
with_kept_cache() {
    local kept='' folder
    eval "$(apt-config shell kept Dir::Cache::pkgcache)"
    # Nowhere to keep one without a home, as under env -i.
    if [ -n "$kept" ] || [ -z "${XDG_CACHE_HOME:-${HOME:-}}" ]; then
        "$@"
        return
    fi
    folder=${XDG_CACHE_HOME:-$HOME/.cache}/hiya/apt
    mkdir -p "$folder"
    "$1" -o Dir::Cache::pkgcache="$folder/pkgcache.bin" -o Dir::Cache::srcpkgcache="$folder/srcpkgcache.bin" "${@:2}"
}
