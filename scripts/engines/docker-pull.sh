#!/usr/bin/env bash
# Pulls the published image by name, each platform of the set in turn, into a
# dockerd of the check's own (its classic image store, as docker.sh starts
# it; docker lets registries on 127.0.0.0/8 answer plain HTTP): docker pull
# --platform P REPOSITORY:VERSION gets P's image, whose config digest (the
# image ID, in this store, which shows no manifest digest) is the release's,
# by way of the release's index (its repository digest); this machine's
# image, run with docker run --rm, prints the two lines, status 0. Each is
# removed before the next is pulled.
#   scripts/engines/docker-pull.sh ARCHIVE VERSION REPOSITORY
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/engines/common.sh
source scripts/engines/registry.sh
source scripts/engines/dockerd.sh

start_containerd
start_dockerd classic
server="docker $(docker version --format '{{.Server.Version}}')"
image=$repository:$version
mapfile -t platforms < <(of_the_set oci_platform)
for platform in "${platforms[@]}"; do
    release_digests "$platform"
    docker pull --quiet --platform "$platform" "$image" >/dev/null
    pulled=$(docker image inspect --format '{{.Id}}{{range .RepoDigests}} {{.}}{{end}}' "$image")
    [ "$pulled" = "$config $repository@$index" ] ||
        fail "$server: docker pull --platform $platform got the image and digests $pulled, not $config $repository@$index"
    echo "$server: docker pull --platform $platform $image: config $config, of the index $index"
    if [ "$platform" = "$native_platform" ]; then
        status=0
        output=$(printed timeout 120 "$client" -H "unix://$docker_socket" run --rm --network none "$image") || status=$?
        [ "$status" = 0 ] || fail "$server: docker run ended with status $status"
        [ "$output" = "$both_lines" ] || fail "$server: the container printed $output"
        echo "$server: docker run --rm $image prints the two lines, status 0"
    fi
    # Its repository digest stays with the image it was first given to.
    docker image rm "$image" >/dev/null
done
