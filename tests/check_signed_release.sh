#!/usr/bin/env bash
# Signs a release set with a key made for the check in a keyring of its own
# (no passphrase) and checks it as a user would: scripts/release --sign KEY,
# then tests/check_release.sh --key with the exported public key. Signing
# changes only the RPMs, SHA256SUMS and SHA256SUMS.asc: every other file is
# that of an unsigned set made just before it. Both reuse the build folders;
# a set already in build/release is put back afterwards.
#   tests/check_signed_release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
release=build/release
fail() { echo "check_signed_release: $*" >&2; exit 1; }

work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
[ ! -d "$release" ] || mv "$release" "$work/kept"
cleanup() {
    gpgconf --kill all || true
    rm -rf "$release"
    [ ! -d "$work/kept" ] || mv "$work/kept" "$release"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

key="release-check@hiya.invalid"
gpg --batch --quiet --gen-key <<END
%no-protection
Key-Type: eddsa
Key-Curve: ed25519
Key-Usage: sign
Name-Real: hiya release check
Name-Email: $key
Expire-Date: 0
%commit
END
gpg --batch --quiet --armor --export "$key" >"$work/key.asc"

scripts/release >/dev/null
mv "$release" "$work/unsigned"
scripts/release --sign "$key" >/dev/null
for file in "$work/unsigned"/*; do
    name=${file##*/}
    case $name in
    *.rpm | SHA256SUMS) ;;
    *) cmp -s "$file" "$release/$name" || fail "signing changed $name" ;;
    esac
done
tests/check_release.sh --key "$work/key.asc" "$release"
echo "check_signed_release: the set signed with a key of the check's own verifies"
