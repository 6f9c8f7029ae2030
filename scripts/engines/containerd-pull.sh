#!/usr/bin/env bash
# Pulls the published image by name into a containerd of the check's own,
# each platform of the set into a namespace of its own: ctr images pull
# --plain-http --platform P REPOSITORY:VERSION fetches exactly the release's
# index and P's manifest, config and layer, as their digests say.
#   scripts/engines/containerd-pull.sh ARCHIVE VERSION REPOSITORY
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/engines/common.sh
source scripts/engines/registry.sh

start_containerd
ctr() { command ctr --address "$containerd_socket" "$@"; }
server="containerd $(ctr version | awk '$1 == "Version:" {v = $2} END {print v}')"
image=$repository:$version
mapfile -t platforms < <(of_the_set oci_platform)
for platform in "${platforms[@]}"; do
    release_digests "$platform"
    namespace=hiya-${platform//\//-}
    ctr --namespace "$namespace" images pull --plain-http --platform "$platform" --snapshotter native "$image" >/dev/null
    fetched=$(ctr --namespace "$namespace" content ls -q | sort | paste -sd' ')
    expected=$(printf '%s\n' "$index" "$manifest" "$config" "$layer" | sort | paste -sd' ')
    [ "$fetched" = "$expected" ] || fail "$server: ctr images pull --platform $platform fetched $fetched, not $expected"
    echo "$server: ctr images pull --platform $platform $image: manifest $manifest"
done
