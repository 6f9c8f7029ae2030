#!/usr/bin/env bash
# Pulls the published image by name with podman, into storage of the check's
# own, each platform of the set in turn: podman pull --platform P
# --tls-verify=false REPOSITORY:VERSION gets P's image, whose ID is the
# release's config digest of P and whose repository digests are the release's
# manifest of P and its index.
#   scripts/engines/podman-pull.sh ARCHIVE VERSION REPOSITORY
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/engines/common.sh
source scripts/engines/registry.sh

command -v podman >/dev/null || skip "no podman"
podman() {
    command podman --root "$work/storage" --runroot "$work/run" --tmpdir "$work/tmp" --storage-driver vfs \
        --events-backend none "$@"
}
server="podman $(podman version --format '{{.Client.Version}}')"
image=$repository:$version
mapfile -t platforms < <(of_the_set oci_platform)
for platform in "${platforms[@]}"; do
    release_digests "$platform"
    id=sha256:$(podman pull --quiet --tls-verify=false --platform "$platform" "$image")
    digests=$(podman image inspect --format '{{join .RepoDigests "\n"}}' "$id" | sort | paste -sd' ')
    expected=$(printf '%s\n' "$repository@$manifest" "$repository@$index" | sort | paste -sd' ')
    [ "$id $digests" = "$config $expected" ] ||
        fail "$server: podman pull --platform $platform got the image and digests $id $digests, not $config $expected"
    echo "$server: podman pull --platform $platform $image: manifest $manifest, config $config"
done
