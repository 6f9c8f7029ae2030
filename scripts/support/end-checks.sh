# shellcheck shell=bash
# Sourced by the checks that run builds side by side in the background. Each
# one started goes into `checks` (checks+=($!)); wait_for_checks waits for
# them all and fails if any failed; end_checks, on the way out, sends
# SIGTERM to those still going and to all they started, at once (mmdebstrap
# and sbuild remove their roots as they end), and waits for them.
checks=()

wait_for_checks() {
    local status=0
    # Each waited for leaves the list, so that its number, free again, is
    # nobody's to end.
    while [ ${#checks[@]} -gt 0 ]; do
        wait "${checks[0]}" || status=1
        checks=("${checks[@]:1}")
    done
    return "$status"
}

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
    [ ${#checks[@]} -gt 0 ] || return 0
    # shellcheck disable=SC2046
    kill -TERM $(for pid in "${checks[@]}"; do echo "$pid"; descendants "$pid"; done) 2>/dev/null || true
    wait "${checks[@]}" 2>/dev/null || true
}
