# shellcheck shell=bash
# Sourced by the checks whose roots are made in unshare mode (mmdebstrap's
# and sbuild's): those map a root's users to the caller's subordinate ids,
# and need user namespaces, which the kernel denies in a chroot.
#   unshare_mode_ready NAME    NAME says who speaks in its messages
# A fresh machine's root has no subordinate ids: it is given 100000-165535,
# once, however many checks ask at the same time.
unshare_mode_ready() {
    local name=$1 user
    user=$(id -un)
    unshare --user --map-root-user true 2>/dev/null || {
        echo "$name: no user namespaces here (in a chroot, or turned off): unshare mode needs them" >&2
        return 1
    }
    grep -q "^$user:" /etc/subuid 2>/dev/null && return 0
    [ "$(id -u)" = 0 ] || { echo "$name: $user has no subordinate ids in /etc/subuid" >&2; return 1; }
    flock /run/lock/hiya-subordinate-ids sh -c \
        'grep -q "^root:" /etc/subuid 2>/dev/null || usermod --add-subuids 100000-165535 --add-subgids 100000-165535 root'
}
