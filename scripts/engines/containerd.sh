#!/usr/bin/env bash
# Imports the release's image archive into a containerd of the check's own
# and runs it: ctr images import --all-platforms names it
# localhost/hiya:VERSION and lists every platform of the table, and
# ctr run --rm prints the two lines, status 0. The native snapshotter copies
# where overlayfs would mount, as vfs does for docker; runc keeps its state in
# the check's folder.
#   scripts/engines/containerd.sh ARCHIVE VERSION
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/engines/common.sh

start_containerd
ctr() { command ctr --address "$containerd_socket" --namespace hiya-release-check "$@"; }
server=$(ctr version | awk '$1 == "Version:" {v = $2} END {print v}')
ctr images import --all-platforms --snapshotter native "$archive" >/dev/null
platforms=$(ctr images ls | awk -v name="$name" '$1 == name {for (i = 2; i <= NF; i++) if ($i ~ /^linux\//) print $i}' |
    tr , '\n' | sort)
[ "$platforms" = "$(of_the_set oci_platform | sort)" ] ||
    fail "$name lists the platforms '$platforms' among"$'\n'"$(ctr images ls -q)"
echo "containerd $server: ctr images import names it $name, every platform listed"

status=0
output=$(printed timeout 120 ctr --address "$containerd_socket" --namespace hiya-release-check run --rm --snapshotter native \
    --runc-root "$work/runc" "$name" "hiya-release-check-$$") || status=$?
[ "$status" = 0 ] || fail "ctr run ended with status $status"
[ "$output" = "$both_lines" ] || fail "the container printed $output"
echo "containerd $server: ctr run --rm $name prints the two lines, status 0"
