# shellcheck shell=bash disable=SC2034
# Sourced by the engine checks, each run as
#   scripts/engines/ENGINE.sh ARCHIVE VERSION
# from the project's root (and by scripts/stand-ins, with those two): sets
# archive, version, name (the name the release gives the image) and work (a
# folder of the check's own), and gives them what they share, of_the_set
# among it. A check that cannot run here says why and
# ends with status 77; one that fails names checker (check-release unless set).
# Every daemon it starts is stopped and its folder removed, whatever happens.
engine=${0##*/}
engine=${engine%.sh}
archive=$(realpath "$1")
version=$2
name=localhost/hiya:$version
work=$(mktemp -d)
both_lines=32300a686979610a

fail() { echo "${checker:-check-release}: $engine: $*" >&2; exit 1; }
skip() { echo "$engine: skipped: $*"; exit 77; }
printed() { "$@" | od -An -tx1 | tr -d ' \n'; }

daemons=()
# shellcheck source=scripts/support/processes.sh
source scripts/support/processes.sh
stop_daemons() {
    local pid i tries
    # The last started first: dockerd before the containerd it uses.
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        pid=${daemons[$i]}
        kill -TERM "$pid" 2>/dev/null || true
        for ((tries = 0; tries < 300; tries++)); do running "$pid" || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # What a daemon left mounted in its folder (dockerd 26 its data root,
    # bound on itself), the deepest first.
    awk -v folder="$work/" 'index($2, folder) == 1 {print $2}' /proc/self/mounts | sort -r |
        while read -r mount; do umount "$mount"; done
    rm -rf "$work"
}
trap stop_daemons EXIT
# A check ended by a signal stops them too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# COLUMN...: the named columns of architectures.table, of each architecture
# the set holds, as its build information beside the archive names them (a
# machine without a cross compiler leaves one out).
built=" $(sed -n 's/^Architecture: //p' "${archive%/*}/hiya-$version.build-environment") "
of_the_set() {
    local arch rest
    scripts/architectures table arch "$@" | while read -r arch rest; do
        # A "-" cell: the architecture has none of it (no image platform, say).
        if [[ $built == *" $arch "* && " $rest " != *" - "* ]]; then echo "$rest"; fi
    done
}

# start NAME COMMAND...: runs the daemon COMMAND in the background, its
# output in $work/NAME.log, and waits until it answers (ready_NAME).
start() {
    local name=$1 tries
    shift
    "$@" >"$work/$name.log" 2>&1 &
    daemons+=("$!")
    for ((tries = 0; tries < 1200; tries++)); do
        "ready_$name" >/dev/null 2>&1 && return 0
        running "${daemons[-1]}" ||
            skip "$name could not start on this machine: $(grep -v '^$' "$work/$name.log" | tail -n 1)"
        sleep 0.1
    done
    fail "$name did not answer within 120 s: $(tail -n 1 "$work/$name.log")"
}

# A containerd in $work/containerd, answering on its containerd.sock.
containerd_socket=$work/containerd/containerd.sock
start_containerd() {
    command -v containerd >/dev/null || skip "no containerd (Debian's containerd)"
    mkdir "$work/containerd"
    # Kubernetes' plugin is not what is checked, and would want more of the
    # machine.
    cat >"$work/containerd/config.toml" <<END
version = 2
root = "$work/containerd/root"
state = "$work/containerd/state"
disabled_plugins = ["io.containerd.grpc.v1.cri"]
[grpc]
  address = "$containerd_socket"
END
    start containerd containerd --config "$work/containerd/config.toml"
}
ready_containerd() { ctr --address "$containerd_socket" version; }
