#!/usr/bin/env bash
# Loads the release's image archive into a dockerd of the check's own
# (Debian's docker.io, no iptables, bridge or IP forwarding, on a containerd
# of its own) and runs it. In docker's classic image store, on vfs, docker
# load names localhost/hiya:VERSION and each platform's
# localhost/hiya:VERSION-ARCH, each tag the image of its platform,
# localhost/hiya:VERSION the amd64 one; from docker 24 on, also in its
# containerd image store (on containerd's native snapshotter), where
# localhost/hiya:VERSION is the index of every platform. In each, docker run
# --rm localhost/hiya:VERSION prints the two lines, status 0.
#   scripts/engines/docker.sh ARCHIVE VERSION
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/engines/common.sh
source scripts/engines/dockerd.sh

stores=(classic)
[ "$docker_major" -lt 24 ] || stores+=(containerd)
start_containerd
for store in "${stores[@]}"; do
    start_dockerd "$store"
    server="docker $(docker version --format '{{.Server.Version}}') ($store image store)"

    loaded=$(docker load -i "$archive" | sed -n 's/^Loaded image: //p' | sort)
    if [ "$store" = classic ]; then
        expected=$({ echo "$name"; of_the_set arch oci_platform | cut -d" " -f1 | sed "s|^|$name-|"; } | sort)
        [ "$loaded" = "$expected" ] || fail "$server: docker load named"$'\n'"$loaded"
        while read -r arch platform; do
            image=$(docker image inspect --format '{{.Os}}/{{.Architecture}}{{with .Variant}}/{{.}}{{end}}' \
                "$name-$arch")
            [ "$image" = "$platform" ] || fail "$server: $name-$arch is the image of $image, not $platform"
        done < <(of_the_set arch oci_platform)
        [ "$(docker image inspect --format '{{.Id}}' "$name")" = \
            "$(docker image inspect --format '{{.Id}}' "$name-amd64")" ] ||
            fail "$server: $name is not the amd64 image"
        echo "$server: docker load names $name and $name-ARCH for each platform, each its platform's image"
    else
        [ "$loaded" = "$name" ] || fail "$server: docker load named"$'\n'"$loaded"
        index=$(tar -xOf "$archive" index.json | jq -r '.manifests[0].digest')
        [ "$(docker image inspect --format '{{.Id}}' "$name")" = "$index" ] ||
            fail "$server: $name is not the index $index"
        echo "$server: docker load names $name, the index of every platform"
    fi

    status=0
    output=$(printed timeout 120 "$client" -H "unix://$docker_socket" run --rm --network none "$name") || status=$?
    [ "$status" = 0 ] || fail "$server: docker run ended with status $status"
    [ "$output" = "$both_lines" ] || fail "$server: the container printed $output"
    echo "$server: docker run --rm $name prints the two lines, status 0"
done
