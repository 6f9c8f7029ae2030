#!/usr/bin/env bash
# Loads the release's image archive into a dockerd of the check's own
# (Debian's docker.io, no iptables, bridge or IP forwarding, on a containerd
# of its own) and runs it. In docker's classic image store, on vfs, docker
# load names hiya:VERSION and each platform's hiya:VERSION-ARCH, each tag the
# image of its platform, hiya:VERSION the amd64 one; from docker 24 on, also
# in its containerd image store (on containerd's native snapshotter), where
# hiya:VERSION is the index of every platform. In each, docker run --rm
# hiya:VERSION prints the two lines, status 0.
#   scripts/engines/docker.sh ARCHIVE VERSION
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/engines/common.sh

command -v dockerd >/dev/null || skip "no dockerd (Debian's docker.io)"
[ "$(id -u)" = 0 ] || skip "dockerd needs root"
# The client of Debian's packages, as the daemon (docker.io, or docker-cli
# from Debian 13 on): another docker earlier in PATH may be of another
# version.
client=$({ dpkg-query -L docker.io docker-cli 2>/dev/null || true; } | grep -m1 '/bin/docker$' || command -v docker || true)
[ -n "$client" ] || skip "no docker client"
export DOCKER_CONFIG=$work/client
docker() { "$client" -H "unix://$work/docker-$store/docker.sock" "$@"; }
ready_dockerd_classic() { docker version; }
ready_dockerd_containerd() { docker version; }

major=$(dockerd --version | sed -n 's/^Docker version \([0-9]*\)\..*/\1/p')
stores=(classic)
[ "${major:-0}" -lt 24 ] || stores+=(containerd)
start_containerd
for store in "${stores[@]}"; do
    mkdir "$work/docker-$store"
    if [ "$store" = containerd ]; then
        config='{"features": {"containerd-snapshotter": true}}'
        driver=native
    elif [ "${major:-0}" -lt 23 ]; then
        # Docker before 23 writes a key into /etc/docker unless told where.
        config=$(jq -n --arg key "$work/docker-$store/key.json" '{"deprecated-key-path": $key}')
        driver=vfs
    else
        config='{}'
        driver=vfs
    fi
    echo "$config" >"$work/docker-$store/daemon.json"
    start "dockerd_$store" dockerd --config-file "$work/docker-$store/daemon.json" --data-root "$work/docker-$store/data" \
        --exec-root "$work/docker-$store/run" --pidfile "$work/docker-$store/docker.pid" -H "unix://$work/docker-$store/docker.sock" \
        --containerd "$containerd_socket" --containerd-namespace "hiya-release-check-$store" \
        --containerd-plugins-namespace "hiya-release-check-$store-plugins" \
        --storage-driver "$driver" --iptables=false --ip-forward=false --bridge=none
    server="docker $(docker version --format '{{.Server.Version}}') ($store image store)"

    loaded=$(docker load -i "$archive" | sed -n 's/^Loaded image: //p' | sort)
    if [ "$store" = classic ]; then
        expected=$({ echo "hiya:$version"; of_the_set arch | sed "s/^/hiya:$version-/"; } | sort)
        [ "$loaded" = "$expected" ] || fail "$server: docker load named"$'\n'"$loaded"
        while read -r arch platform; do
            image=$(docker image inspect --format '{{.Os}}/{{.Architecture}}{{with .Variant}}/{{.}}{{end}}' \
                "hiya:$version-$arch")
            [ "$image" = "$platform" ] || fail "$server: hiya:$version-$arch is the image of $image, not $platform"
        done < <(of_the_set arch oci_platform)
        [ "$(docker image inspect --format '{{.Id}}' "hiya:$version")" = \
            "$(docker image inspect --format '{{.Id}}' "hiya:$version-amd64")" ] ||
            fail "$server: hiya:$version is not the amd64 image"
        echo "$server: docker load names hiya:$version and hiya:$version-ARCH for each platform, each its platform's image"
    else
        [ "$loaded" = "hiya:$version" ] || fail "$server: docker load named"$'\n'"$loaded"
        index=$(tar -xOf "$archive" index.json | jq -r '.manifests[0].digest')
        [ "$(docker image inspect --format '{{.Id}}' "hiya:$version")" = "$index" ] ||
            fail "$server: hiya:$version is not the index $index"
        echo "$server: docker load names hiya:$version, the index of every platform"
    fi

    status=0
    output=$(printed timeout 120 "$client" -H "unix://$work/docker-$store/docker.sock" run --rm --network none \
        "hiya:$version") || status=$?
    [ "$status" = 0 ] || fail "$server: docker run ended with status $status"
    [ "$output" = "$both_lines" ] || fail "$server: the container printed $output"
    echo "$server: docker run --rm hiya:$version prints the two lines, status 0"
done
