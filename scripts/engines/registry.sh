# shellcheck shell=bash disable=SC2034,SC2154
# Sourced after common.sh (whose names it uses) by the pull checks that
# scripts/check-registry runs, each as
#   scripts/engines/ENGINE-pull.sh ARCHIVE VERSION REPOSITORY
# once ARCHIVE is published as REPOSITORY:VERSION (REGISTRY/NAME, a registry
# on 127.0.0.1 that answers plain HTTP): sets repository, index (the digest of
# the release's index) and native_platform (this machine's), and gives
# release_digests PLATFORM, "MANIFEST CONFIG LAYER": the digests that
# PLATFORM's image has in the release.
checker=check-registry
repository=$3
mkdir "$work/layout"
tar -xf "$archive" -C "$work/layout" index.json blobs
index=$(jq -r '.manifests[0].digest' "$work/layout/index.json")
native_platform=$(of_the_set arch oci_platform | awk -v a="$(dpkg --print-architecture)" '$1 == a {print $2}')

blob() { echo "$work/layout/blobs/sha256/${1#sha256:}"; }
release_digests() {
    local architecture variant
    IFS=/ read -r _ architecture variant <<<"$1"
    manifest=$(jq -r --arg a "$architecture" --arg v "$variant" \
        '.manifests[] | select(.platform.architecture == $a and (.platform.variant // "") == $v) | .digest' "$(blob "$index")")
    [ -n "$manifest" ] || fail "the release's index has no $1 image"
    read -r config layer < <(jq -r '[.config.digest, .layers[0].digest] | join(" ")' "$(blob "$manifest")")
}
