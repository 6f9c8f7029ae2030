#!/usr/bin/env bash
# Loads the release's image archive with podman, into storage of the check's
# own: podman load names it docker.io/library/hiya:VERSION (what hiya:VERSION
# means), and the image it holds is this machine's platform's.
#   tests/engines/podman.sh ARCHIVE VERSION
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/engines/common.sh

command -v podman >/dev/null || skip "no podman"
podman() {
    command podman --root "$work/storage" --runroot "$work/run" --tmpdir "$work/tmp" --storage-driver vfs \
        --events-backend none "$@"
}
version_of_podman=$(podman version --format '{{.Client.Version}}')
name=docker.io/library/hiya:$version
loaded=$(podman load -q -i "$archive" | sed -n 's/^Loaded image: //p')
[ "$loaded" = "$name" ] || fail "podman load named it '$loaded'"
[ "$(podman images --format '{{.Repository}}:{{.Tag}}')" = "$name" ] ||
    fail "podman holds $(podman images --format '{{.Repository}}:{{.Tag}}' | paste -sd' ')"
[ "$(podman image inspect --format '{{.Os}}/{{.Architecture}}' "hiya:$version")" = linux/amd64 ] ||
    fail "hiya:$version is not this machine's image"
echo "podman $version_of_podman: podman load names it $name, this machine's linux/amd64 image"
