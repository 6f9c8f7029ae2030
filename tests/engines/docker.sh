#!/usr/bin/env bash
# Loads the release's image archive into a dockerd of the check's own
# (Debian's docker.io, its classic image store on vfs, no iptables, bridge or
# IP forwarding, on a containerd of its own) and runs it: docker load names
# hiya:VERSION and each platform's hiya:VERSION-ARCH, each tag is the image
# of its platform, and docker run --rm hiya:VERSION prints the two lines,
# status 0.
#   tests/engines/docker.sh ARCHIVE VERSION
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/engines/common.sh

command -v dockerd >/dev/null || skip "no dockerd (Debian's docker.io)"
[ "$(id -u)" = 0 ] || skip "dockerd needs root"
# The client of Debian's package, as its daemon: another docker earlier in
# PATH may be of another version.
client=$(dpkg-query -L docker.io 2>/dev/null | grep -m1 '/bin/docker$' || command -v docker || true)
[ -n "$client" ] || skip "no docker client"
socket=$work/docker.sock
export DOCKER_CONFIG=$work/client
docker() { "$client" -H "unix://$socket" "$@"; }
ready_dockerd() { docker version; }

start_containerd
# Docker before 23 writes a key into /etc/docker unless told where.
major=$(dockerd --version | sed -n 's/^Docker version \([0-9]*\)\..*/\1/p')
if [ "${major:-0}" -lt 23 ]; then
    jq -n --arg key "$work/key.json" '{"deprecated-key-path": $key}' >"$work/daemon.json"
else
    echo '{}' >"$work/daemon.json"
fi
options=(--config-file "$work/daemon.json" --data-root "$work/docker" --exec-root "$work/docker-run"
    --pidfile "$work/docker.pid" -H "unix://$socket" --containerd "$containerd_socket"
    --containerd-namespace hiya-release-check --containerd-plugins-namespace hiya-release-check-plugins
    --storage-driver vfs --iptables=false --ip-forward=false --bridge=none)
start dockerd dockerd "${options[@]}"
server=$(docker version --format '{{.Server.Version}}')

loaded=$(docker load -i "$archive" | sed -n 's/^Loaded image: //p' | sort)
expected=$({ echo "hiya:$version"; awk -v tag="hiya:$version-" '{print tag $1}' "$rows"; } | sort)
[ "$loaded" = "$expected" ] || fail "docker load named"$'\n'"$loaded"
while read -r arch _ _ _ _ _ _ platform; do
    image=$(docker image inspect --format '{{.Os}}/{{.Architecture}}{{with .Variant}}/{{.}}{{end}}' "hiya:$version-$arch")
    [ "$image" = "$platform" ] || fail "hiya:$version-$arch is the image of $image, not $platform"
done <"$rows"
[ "$(docker image inspect --format '{{.Id}}' "hiya:$version")" = \
    "$(docker image inspect --format '{{.Id}}' "hiya:$version-amd64")" ] || fail "hiya:$version is not the amd64 image"
echo "docker $server: docker load names hiya:$version and hiya:$version-ARCH for each platform, each its platform's image"

status=0
output=$(printed timeout 120 "$client" -H "unix://$socket" run --rm --network none "hiya:$version") || status=$?
[ "$status" = 0 ] || fail "docker run ended with status $status"
[ "$output" = "$both_lines" ] || fail "the container printed $output"
echo "docker $server: docker run --rm hiya:$version prints the two lines, status 0"
