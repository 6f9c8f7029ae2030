#!/usr/bin/env bash
# Checks the release set that scripts/release made, as its users use it: the
# checksums, and for a signed set SHA256SUMS.asc and each RPM's signature
# against KEY_FILE (the armoured public key), which must be given then; its
# build information, which names every architecture of the table as built or
# left out and why; a package of each kind for every one built; the image
# archive against the OCI image layout (every blob's size and digest, each
# platform's config and its one layer, and an ARM platform's variant against
# the processor level its program was built for) and as a docker archive
# (each platform's entry naming the same config and layer, and its tags); the
# build machine's image (of dpkg --print-architecture) run by runc; every
# other platform's program, taken out of its layer, run under qemu on the
# oldest processor of its architecture; and
# the archive loaded and run by docker, podman and containerd
# (tests/engines/), each skipped with the reason where it cannot run here.
#   tests/check_release.sh [--key KEY_FILE] [RELEASE_DIR]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
key=
if [ "${1:-}" = --key ]; then
    key=$(realpath "$2")
    shift 2
fi
release=$(realpath "${1:-build/release}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check_release: $*" >&2; exit 1; }
both_lines=32300a686979610a
printed() { "$@" | od -An -tx1 | tr -d ' \n'; }

(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not hold"
# What is there and not listed: a file or folder left by hand, or made after.
unlisted=$(comm -13 <(cut -d' ' -f3 "$release/SHA256SUMS" | sort) \
    <(find "$release" -mindepth 1 -maxdepth 1 ! -name SHA256SUMS ! -name SHA256SUMS.asc -printf '%P\n' | sort))
[ -z "$unlisted" ] || fail $'SHA256SUMS does not list what is there:\n'"$unlisted"

# A signed set is signed all through, by the key; an unsigned one not at all.
rpm --dbpath "$work/rpmdb" --initdb
if [ -f "$release/SHA256SUMS.asc" ]; then
    [ -n "$key" ] || fail "the set is signed: name its public key with --key KEY_FILE"
    gpg --dearmor <"$key" >"$work/keyring.gpg"
    gpgv --keyring "$work/keyring.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>"$work/gpgv.log" ||
        fail "SHA256SUMS.asc does not verify against the key:"$'\n'"$(cat "$work/gpgv.log")"
    rpm --dbpath "$work/rpmdb" --import "$key"
    verdict="digests signatures OK"
else
    [ -z "$key" ] || fail "--key names a key, but the set has no SHA256SUMS.asc"
    verdict="digests OK"
fi
for rpm in "$release"/*.rpm; do
    [ "$(rpm --dbpath "$work/rpmdb" -K "$rpm" 2>&1)" = "$rpm: $verdict" ] ||
        fail "rpm -K: $(rpm --dbpath "$work/rpmdb" -K "$rpm" 2>&1)"
done
[ -z "$key" ] || echo "SHA256SUMS.asc and every RPM's signature verify against the key"

archive=$(ls "$release"/hiya-*.oci.tar)
version=${archive##*/hiya-}
version=${version%.oci.tar}
# The architectures the set holds, as its build information names them; a
# row of the table left out must be named there with the reason.
buildinfo=$release/hiya-$version.buildinfo
[ -f "$buildinfo" ] || fail "no hiya-$version.buildinfo"
for field in Version Revision Architecture Build-Release Installed-Build-Depends; do
    grep -q "^$field:" "$buildinfo" || fail "the build information has no $field"
done
[ "$(sed -n 's/^Version: //p' "$buildinfo")" = "$version" ] || fail "the build information is not of $version"
built=" $(sed -n 's/^Architecture: //p' "$buildinfo") "
left_out=$(sed -n '/^Left-Out:/,/^[^ ]/s/^ \([a-z0-9]*\): .*/\1/p' "$buildinfo")
scripts/architectures table arch | while read -r arch; do
    [[ $built == *" $arch "* ]] || grep -qx "$arch" <<<"$left_out" || fail "$arch is neither built nor left out"
done
sed -n '/^Left-Out:/,/^[^ ]/s/^ \(.*\)/left out of the set: \1/p' "$buildinfo"
# COLUMN...: the named columns of the table, of each architecture the set holds.
of_the_set() {
    local arch rest
    scripts/architectures table arch "$@" | while read -r arch rest; do
        if [[ $built == *" $arch "* ]]; then echo "$rest"; fi
    done
}
native=$(dpkg --print-architecture)
native_platform=$(scripts/architectures table arch oci_platform | awk -v a="$native" '$1 == a {print $2}')
[[ $built == *" $native "* ]] || fail "the set holds no image of this machine's architecture, $native, to run"
while read -r arch rpm_arch; do
    for file in "hiya_${version}_$arch.deb" "hiya-$version-1.$rpm_arch.rpm" "hiya-$version-Linux-$arch.tar.gz"; do
        [ -f "$release/$file" ] || fail "no $file"
    done
    [ "$(dpkg-deb -f "$release/hiya_${version}_$arch.deb" Architecture)" = "$arch" ] || fail "$arch: .deb Architecture"
    [ "$(rpm --dbpath "$work/rpmdb" -qp --queryformat '%{ARCH}' "$release/hiya-$version-1.$rpm_arch.rpm")" = "$rpm_arch" ] ||
        fail "$arch: RPM Arch"
done < <(of_the_set arch rpm_arch)

# The image layout.
layout=$work/layout
mkdir "$layout"
tar -xf "$archive" -C "$layout"
[ "$(jq -c . "$layout/oci-layout")" = '{"imageLayoutVersion":"1.0.0"}' ] || fail "oci-layout: $(cat "$layout/oci-layout")"
for blob in "$layout"/blobs/sha256/*; do
    [ "$(sha256sum <"$blob" | cut -d' ' -f1)" = "${blob##*/}" ] || fail "blob ${blob##*/} does not hold what its name says"
done
# blob DESCRIPTOR_JSON MEDIA_TYPE: the blob's path, once its size is checked.
blob() {
    local digest size media_type path
    digest=$(jq -r .digest <<<"$1")
    size=$(jq -r .size <<<"$1")
    media_type=$(jq -r .mediaType <<<"$1")
    path=$layout/blobs/sha256/${digest#sha256:}
    [ "$media_type" = "$2" ] || fail "$digest is a $media_type, not a $2"
    [ -f "$path" ] || fail "no blob $digest"
    [ "$(stat -c %s "$path")" = "$size" ] || fail "blob $digest is not $size bytes"
    echo "$path"
}
[ "$(jq '.manifests | length' "$layout/index.json")" = 1 ] || fail "index.json names more than the one index"
top=$(jq -c '.manifests[0]' "$layout/index.json")
[ "$(jq -r '.annotations["org.opencontainers.image.ref.name"]' <<<"$top")" = "$version" ] || fail "the index is not tagged $version"
[ "$(jq -r '.annotations["io.containerd.image.name"]' <<<"$top")" = "docker.io/library/hiya:$version" ] ||
    fail "the index is not named docker.io/library/hiya:$version"
[ "$(jq length "$layout/manifest.json")" = "$(of_the_set arch | wc -l)" ] || fail "manifest.json is not one entry a platform"
index=$(blob "$top" application/vnd.oci.image.index.v1+json)

platforms=$(jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")' "$index" | sort)
[ "$platforms" = "$(of_the_set oci_platform | sort)" ] || fail $'the index names the platforms\n'"$platforms"

# qemu plays loong64's la464 from 8.1 on (Debian 12 has qemu 7.2).
loongarch_runs() {
    local version
    version=$(qemu-loongarch64 --version | sed -n '1s/.* version \([0-9]*\.[0-9]*\).*/\1/p')
    [ "$(printf '%s\n' 8.1 "$version" | sort -V | head -n 1)" = 8.1 ]
}
while read -r arch qemu oldest_cpu platform; do
    IFS=/ read -r _ architecture variant <<<"$platform"
    entry=$(jq -c --arg a "$architecture" --arg v "$variant" \
        '.manifests[] | select(.platform.architecture == $a and (.platform.variant // "") == $v)' "$index")
    manifest=$(blob "$entry" application/vnd.oci.image.manifest.v1+json)
    config=$(blob "$(jq -c .config "$manifest")" application/vnd.oci.image.config.v1+json)
    [ "$(jq -r '[.os, .architecture, .variant // empty] | join("/")' "$config")" = "$platform" ] ||
        fail "$arch: the config names $(jq -c '[.os, .architecture, .variant]' "$config")"
    [ "$(jq -c .config.Entrypoint "$config")" = '["/usr/bin/hiya"]' ] || fail "$arch: entrypoint"
    [ "$(jq -c .config.Cmd "$config")" = null ] || fail "$arch: a command besides the entrypoint"
    [ "$(jq -r .config.User "$config")" = 65534:65534 ] || fail "$arch: user $(jq -r .config.User "$config")"
    for key in title description version revision created licenses; do
        label=$(jq -r --arg k "org.opencontainers.image.$key" '.config.Labels[$k] // empty' "$config")
        annotation=$(jq -r --arg k "org.opencontainers.image.$key" '.annotations[$k] // empty' "$manifest")
        [ -n "$label" ] && [ "$label" = "$annotation" ] || fail "$arch: $key is '$label' and '$annotation'"
    done
    [ "$(jq -r '.config.Labels["org.opencontainers.image.version"]' "$config")" = "$version" ] || fail "$arch: version"
    [ "$(jq '.layers | length' "$manifest")" = 1 ] || fail "$arch: more than one layer"
    layer=$(blob "$(jq -c '.layers[0]' "$manifest")" application/vnd.oci.image.layer.v1.tar+gzip)
    files=$(tar -tvzf "$layer" | awk '$1 !~ /^d/ {print $1, $2, $NF}')
    [ "$files" = $'-rwxr-xr-x 0/0 usr/bin/hiya\n-rw-r--r-- 0/0 usr/share/doc/hiya/copyright' ] ||
        fail "$arch: the layer holds"$'\n'"$files"
    # Its docker archive entry: the same config and layer, under its tags.
    tags=("hiya:$version-$arch")
    [ "$arch" = amd64 ] && tags=("hiya:$version" "${tags[@]}")
    jq -e --arg config "blobs/sha256/${config##*/}" --arg layer "blobs/sha256/${layer##*/}" --args \
        '[.[] | select(.Config == $config)] == [{Config: $config, RepoTags: $ARGS.positional, Layers: [$layer]}]' \
        "${tags[@]}" <"$layout/manifest.json" >/dev/null || fail "$arch: manifest.json has no entry of its config, layer and tags"
    mkdir "$work/$arch"
    tar -xzf "$layer" -C "$work/$arch" usr/bin/hiya usr/share/doc/hiya/copyright
    grep -q '^License: Expat$' "$work/$arch/usr/share/doc/hiya/copyright" || fail "$arch: no licence in the layer"
    # An ARM variant is the processor level the program was built for.
    if [[ $platform == linux/arm/v* ]]; then
        built_for=$(readelf -A "$work/$arch/usr/bin/hiya" | sed -n 's/^ *Tag_CPU_arch: //p')
        [[ $built_for == "$variant"* ]] || fail "$arch: labelled $platform, built for ARM $built_for"
    fi
    if [ "$platform" = linux/loong64 ] && ! loongarch_runs; then
        echo "$platform: hiya from its layer not run: $(qemu-loongarch64 --version | head -n 1) cannot run" \
            "loong64 programs (before qemu 8.1 it lacks the LSX vector instructions of Debian's baseline)"
    elif [ "$platform" != "$native_platform" ]; then
        [ "$(printed "qemu-$qemu" -cpu "$oldest_cpu" "$work/$arch/usr/bin/hiya" </dev/null)" = "$both_lines" ] ||
            fail "$arch: the layer's hiya does not print the two lines on $oldest_cpu"
        echo "$platform: hiya from its layer prints the two lines under qemu-$qemu -cpu $oldest_cpu"
    fi
done < <(of_the_set arch qemu_cpu oldest_cpu oci_platform)

# The build machine's image, picked out of the index and run as a container.
skopeo copy --quiet "oci:$layout:$version" "oci:$work/one:$version"
umoci unpack --image "$work/one:$version" "$work/bundle" >/dev/null
jq '.process.terminal = false' "$work/bundle/config.json" >"$work/config.json"
mv "$work/config.json" "$work/bundle/config.json"
[ "$(jq -c .process.args "$work/bundle/config.json")" = '["/usr/bin/hiya"]' ] || fail "the bundle runs $(jq -c .process.args "$work/bundle/config.json")"
[ "$(jq -c '[.process.user.uid, .process.user.gid]' "$work/bundle/config.json")" = '[65534,65534]' ] ||
    fail "the bundle runs as $(jq -c .process.user "$work/bundle/config.json")"
status=0
output=$(printed runc --root "$work/runc" run --bundle "$work/bundle" "hiya-release-check-$$") || status=$?
[ "$status" = 0 ] || fail "runc run ended with status $status"
[ "$output" = "$both_lines" ] || fail "the container printed $output"
echo "$native_platform: the image prints the two lines under runc, status 0"

skipped=()
for engine in docker podman containerd; do
    status=0
    "tests/engines/$engine.sh" "$archive" "$version" || status=$?
    case $status in
    0) ;;
    77) skipped+=("$engine") ;;
    *) exit "$status" ;;
    esac
done
echo "check_release: the release set in $release is as expected${skipped[*]:+ (skipped: ${skipped[*]})}"
