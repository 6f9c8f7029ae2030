# shellcheck shell=bash disable=SC2034,SC2154
# Sourced after common.sh (whose names it uses) by the checks that use
# docker: finds Debian's dockerd and client (skipping the check without them,
# or without root), and gives start_dockerd STORE, a dockerd of the check's
# own in $work/docker-STORE (no iptables, bridge or IP forwarding, on the
# containerd of start_containerd, which must answer first): its classic image
# store on vfs, or, from docker 24 (docker_major) on, its containerd image
# store on the native snapshotter. The function docker, and "$client" -H
# "unix://$docker_socket", then talk to it.
command -v dockerd >/dev/null || skip "no dockerd (Debian's docker.io)"
[ "$(id -u)" = 0 ] || skip "dockerd needs root"
# The client of Debian's packages, as the daemon (docker.io, or docker-cli
# from Debian 13 on): another docker earlier in PATH may be of another
# version.
client=$({ dpkg-query -L docker.io docker-cli 2>/dev/null || true; } | grep -m1 '/bin/docker$' || command -v docker || true)
[ -n "$client" ] || skip "no docker client"
export DOCKER_CONFIG=$work/client
docker() { "$client" -H "unix://$docker_socket" "$@"; }
ready_dockerd_classic() { docker version; }
ready_dockerd_containerd() { docker version; }
docker_major=$(dockerd --version | sed -n 's/^Docker version \([0-9]*\)\..*/\1/p')
docker_major=${docker_major:-0}

start_dockerd() {
    local store=$1 folder=$work/docker-$1 config driver
    docker_socket=$folder/docker.sock
    mkdir "$folder"
    if [ "$store" = containerd ]; then
        config='{"features": {"containerd-snapshotter": true}}'
        driver=native
    elif [ "$docker_major" -lt 23 ]; then
        # Docker before 23 writes a key into /etc/docker unless told where.
        config=$(jq -n --arg key "$folder/key.json" '{"deprecated-key-path": $key}')
        driver=vfs
    else
        config='{}'
        driver=vfs
    fi
    echo "$config" >"$folder/daemon.json"
    start "dockerd_$store" dockerd --config-file "$folder/daemon.json" --data-root "$folder/data" \
        --exec-root "$folder/run" --pidfile "$folder/docker.pid" -H "unix://$docker_socket" \
        --containerd "$containerd_socket" --containerd-namespace "hiya-$engine-$store" \
        --containerd-plugins-namespace "hiya-$engine-$store-plugins" \
        --storage-driver "$driver" --iptables=false --ip-forward=false --bridge=none
}
