# shellcheck shell=bash
# Sourced by the checks that run builds side by side in the background:
# end_checks PID... sends SIGTERM to each of those processes and to all
# they started, at once (mmdebstrap and sbuild remove their roots as they
# end), and waits for this shell's own.

# Every process PID started, and theirs.
descendants() {
    local child
    for child in $(pgrep -P "$1" || true); do
        echo "$child"
        descendants "$child"
    done
}

end_checks() {
    local pid
    [ $# -gt 0 ] || return 0
    # shellcheck disable=SC2046
    kill -TERM $(for pid; do echo "$pid"; descendants "$pid"; done) 2>/dev/null || true
    wait "$@" 2>/dev/null || true
}
