#!/usr/bin/env bash
# Makes the Debian package and tarball of the build in BUILD_DIR, checks the
# package's metadata and contents, runs the hiya inside each (under EMULATOR,
# if given), and runs lintian on the package where it is installed.
#   check_packages.sh BUILD_DIR VERSION ARCH [EMULATOR]
set -euo pipefail
build=$1
version=$2
arch=$3
emulator=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -B "$work/out" >/dev/null)
deb="$work/out/hiya_${version}_${arch}.deb"
tarball="$work/out/hiya-${version}-Linux-${arch}.tar.gz"
[ -f "$deb" ] && [ -f "$tarball" ] || { ls -l "$work/out" >&2; exit 1; }

fail() { echo "check_packages: $*" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hiya ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is $(field Maintainer)"
[ -z "$(field Depends)" ] || fail "a static program depends on $(field Depends)"
[[ "$(field Built-Using)" =~ ^[a-z0-9.+-]+\ \(=\ [^\)]+\)$ ]] || fail "Built-Using is '$(field Built-Using)'"
description=$(field Description)
[ "$(echo "$description" | wc -l)" -ge 3 ] || fail "no long description: $description"

contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected=$(printf '%s\n' ./usr/bin/hiya ./usr/share/doc/hiya/changelog.gz ./usr/share/doc/hiya/copyright \
    ./usr/share/lintian/overrides/hiya ./usr/share/man/man1/hiya.1.gz | sort)
[ "$contents" = "$expected" ] || fail $'contents:\n'"$contents"

dpkg-deb -x "$deb" "$work/deb"
tar -xzf "$tarball" -C "$work"
unpacked="$work/hiya-${version}-Linux-${arch}"
grep -q '^License: Expat$' "$work/deb/usr/share/doc/hiya/copyright" || fail "copyright names no Expat licence"
grep -q '^MIT License$' "$unpacked/share/doc/hiya/LICENSE" || fail "the tarball has no MIT licence"
for program in "$work/deb/usr/bin/hiya" "$unpacked/bin/hiya"; do
    output=$($emulator "$program" | od -An -tx1 | tr -d ' \n')
    [ "$output" = 32300a686979610a ] || fail "$program printed $output"
done

if command -v lintian >/dev/null; then
    # Info tags too: they name sections the program has no use for.
    lintian --info --fail-on error,warning,info "$deb"
fi
echo "packages are as expected"
