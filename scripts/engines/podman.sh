#!/usr/bin/env bash
# Loads the release's image archive with podman, into storage of the check's
# own: podman load names it localhost/hiya:VERSION, and the image it holds is
# this machine's platform's (its architecture, dpkg --print-architecture, in
# architectures.table).
#   scripts/engines/podman.sh ARCHIVE VERSION
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/engines/common.sh

command -v podman >/dev/null || skip "no podman"
podman() {
    command podman --root "$work/storage" --runroot "$work/run" --tmpdir "$work/tmp" --storage-driver vfs \
        --events-backend none "$@"
}
version_of_podman=$(podman version --format '{{.Client.Version}}')
loaded=$(podman load -q -i "$archive" | sed -n 's/^Loaded image: //p')
[ "$loaded" = "$name" ] || fail "podman load named it '$loaded'"
[ "$(podman images --format '{{.Repository}}:{{.Tag}}')" = "$name" ] ||
    fail "podman holds $(podman images --format '{{.Repository}}:{{.Tag}}' | paste -sd' ')"
# podman names the platform without its variant (linux/arm64, not linux/arm64/v8).
platform=$(of_the_set arch oci_platform | awk -v a="$(dpkg --print-architecture)" '$1 == a {print $2}')
IFS=/ read -r os architecture _ <<<"$platform"
[ "$(podman image inspect --format '{{.Os}}/{{.Architecture}}' "$name")" = "$os/$architecture" ] ||
    fail "$name is not this machine's image, of $platform"
echo "podman $version_of_podman: podman load names it $name, this machine's $platform image"
