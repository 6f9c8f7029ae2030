#!/usr/bin/env bash
# Makes the Debian package, the RPM (where rpmbuild is installed) and the
# tarball of the build in BUILD_DIR, checks the packages' metadata and
# contents, runs the hiya inside each (under EMULATOR, if given), installs the
# RPM into a scratch root and runs it there, and runs lintian and rpmlint on
# the packages where they are installed.
#   packages_test.sh BUILD_DIR VERSION ARCH RPM_ARCH LIBC MUSL_LICENCES [EMULATOR]
set -Eeuo pipefail
# A step that fails without a word of its own still says which it was.
trap 'echo "packages_test: line $LINENO: \"$BASH_COMMAND\" failed" >&2' ERR
build=$1
version=$2
arch=$3
rpm_arch=$4
libc=$5
# The table's musl_licences, as a CMake list.
musl_licences=$6
emulator=${7:-}
lint_filters=$(dirname "$0")/../packaging/hiya.rpmlintrc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Under a umask other than 022, which the packages' modes must not follow.
(cd "$build" && umask 0002 && cpack -B "$work/out" >/dev/null)
deb="$work/out/hiya_${version}_${arch}.deb"
tarball="$work/out/hiya-${version}-Linux-${arch}.tar.gz"
[ -f "$deb" ] && [ -f "$tarball" ] || { ls -l "$work/out" >&2; exit 1; }

fail() { echo "packages_test: $*" >&2; exit 1; }
runs_as_hiya() {
    local output
    output=$($emulator "$1" | od -An -tx1 | tr -d ' \n') ||
        fail "$1${emulator:+ under $emulator} failed (status $?), having printed '$output'"
    [ "$output" = 32300a686979610a ] || fail "$1 printed $output"
}
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hiya ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
# The home page, source and contact that the build was configured with, which
# every package names.
configured() { sed -n "s/^set(CPACK_$1 \"\(.*\)\")$/\1/p" "$build/CPackConfig.cmake"; }
homepage=$(configured PACKAGE_HOMEPAGE_URL)
source=$(configured HIYA_SOURCE)
contact=$(configured PACKAGE_CONTACT)
[[ $contact =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "the contact is '$contact'"
[ "$(field Maintainer)" = "$contact" ] || fail "Maintainer is $(field Maintainer), not $contact"
[ "$(field Homepage)" = "$homepage" ] || fail "Homepage is '$(field Homepage)', not $homepage"
[ -z "$(field Depends)" ] || fail "a static program depends on $(field Depends)"
# The C library's source package, whether musl came from musl-dev or was
# built here: in Built-Using where its licence asks the archive to keep its
# source (glibc's LGPL), else in Static-Built-Using where the release's
# policy has that field.
built_using=$(field Built-Using)
static_built_using=$(field Static-Built-Using)
source_package='^[a-z0-9.+-]+ \(= [^)]+\)$'
if [ "$libc" = musl ]; then
    libc_source=${static_built_using:-$built_using}
    [ -z "$static_built_using" ] || [ -z "$built_using" ] || fail "musl's MIT keeps no source, yet Built-Using is '$built_using'"
    [[ $libc_source == "musl (= "* ]] || fail "a musl program is built using '$libc_source'"
else
    libc_source=$built_using
    [ -z "$static_built_using" ] || [ "$static_built_using" = "$built_using" ] ||
        fail "Static-Built-Using '$static_built_using' is not Built-Using '$built_using'"
fi
[[ $libc_source =~ $source_package ]] || fail "the C library's source package is '$libc_source'"
# The program serves every architecture alike.
[ "$(field Multi-Arch)" = foreign ] || fail "Multi-Arch is '$(field Multi-Arch)', not foreign"
# dpkg's own compression.
[ "$(ar t "$deb" | tr '\n' ' ')" = "debian-binary control.tar.xz data.tar.xz " ] ||
    fail "the package's members are $(ar t "$deb" | tr '\n' ' ')"
description=$(field Description)
[ "$(echo "$description" | wc -l)" -ge 3 ] || fail "no long description: $description"

contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected=$(printf '%s\n' ./usr/bin/hiya ./usr/share/doc/hiya/NEWS.gz ./usr/share/doc/hiya/changelog.gz \
    ./usr/share/doc/hiya/copyright \
    ./usr/share/lintian/overrides/hiya ./usr/share/man/man1/hiya.1.gz | sort)
[ "$contents" = "$expected" ] || fail $'contents:\n'"$contents"

# The tarball unpacks into one folder of its own, which holds what
# `cmake --install` does.
top="hiya-${version}-Linux-${arch}"
tops=$(tar -tzf "$tarball" | cut -d/ -f1 | sort -u)
[ "$tops" = "$top" ] || fail $'the tarball has other top entries than '"$top"$':\n'"$tops"
tar_contents=$(tar -tzf "$tarball" | grep -v '/$' | sort)
tar_expected=$(printf "$top/%s\n" bin/hiya share/doc/hiya/LICENSE share/doc/hiya/NEWS share/doc/hiya/copyright \
    share/man/man1/hiya.1 | sort)
[ "$tar_contents" = "$tar_expected" ] || fail $'tarball contents:\n'"$tar_contents"
# Every entry of the Debian package and the tarball is root's, 0/0, whoever
# packed it, so that `sudo tar -x` makes no user the owner of a folder; the
# folders and the program 0755, the rest 0644.
not_root_0755_0644() {
    tar --numeric-owner -tv | awk '{
        want = $NF ~ /\/$/ ? "drwxr-xr-x" : $NF ~ /\/bin\/hiya$/ ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != want || $2 != "0/0") print $1, $2, $NF }'
}
odd=$(dpkg-deb --fsys-tarfile "$deb" | not_root_0755_0644)
[ -z "$odd" ] || fail $'the Debian package has entries of another owner or mode:\n'"$odd"
odd=$(gzip -dc "$tarball" | not_root_0755_0644)
[ -z "$odd" ] || fail $'the tarball has entries of another owner or mode:\n'"$odd"

dpkg-deb -x "$deb" "$work/deb"
# Installed-Size as dpkg counts it (deb-substvars(5)): each file in KiB,
# rounded up, and 1 KiB for each folder.
counted=$(find "$work/deb" -printf '%y %s\n' | awk '{ n += $1 == "d" ? 1 : int(($2 + 1023) / 1024) } END { print n }')
[ "$(field Installed-Size)" = "$counted" ] || fail "Installed-Size is $(field Installed-Size), not dpkg's $counted"
tar -xzf "$tarball" -C "$work"
unpacked="$work/$top"
# The program is static: every copy holds the C library, whose licence goes
# with it.
licences() { "$(dirname "$0")/support/licences.sh" "$libc" "$@"; }
licences "$work/deb/usr/share/doc/hiya/copyright"
grep -qxF "Source: $source" "$work/deb/usr/share/doc/hiya/copyright" || fail "the copyright file names no Source: $source"
grep -qxF "Upstream-Contact: $contact" "$work/deb/usr/share/doc/hiya/copyright" ||
    fail "the copyright file names no Upstream-Contact: $contact"
# Each Files pattern names files of hiya's source, as the format asks: the C
# library's code is in the program, not in the source.
while read -r -a patterns; do
    for pattern in "${patterns[@]}"; do
        compgen -G "$(dirname "$0")/../$pattern" >/dev/null || fail "the copyright file's Files: $pattern is not in hiya's source"
    done
done < <(sed -n 's/^Files: //p' "$work/deb/usr/share/doc/hiya/copyright")
# The publisher's own package: its version has no Debian revision, and its
# changelog names the publisher's apt suite.
gzip -dc "$work/deb/usr/share/doc/hiya/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's version is $(dpkg-parsechangelog -l "$work/changelog" -S Version)"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Distribution)" = stable ] ||
    fail "the changelog's distribution is $(dpkg-parsechangelog -l "$work/changelog" -S Distribution)"
licences "$unpacked/share/doc/hiya/copyright" "$unpacked/share/doc/hiya/LICENSE"
# NEWS goes with each package, its newest entry this version's.
news() {
    [ -f "$1" ] || fail "no $1"
    grep -m1 '^Version ' "$1" | grep -q "^Version $version (" || fail "$1 does not start with version $version"
}
gzip -dc "$work/deb/usr/share/doc/hiya/NEWS.gz" >"$work/deb-NEWS"
news "$work/deb-NEWS"
news "$unpacked/share/doc/hiya/NEWS"
for program in "$work/deb/usr/bin/hiya" "$unpacked/bin/hiya"; do
    runs_as_hiya "$program"
done

rpm_file="$work/out/hiya-${version}-1.${rpm_arch}.rpm"
if command -v rpmbuild >/dev/null; then
    [ -f "$rpm_file" ] || { ls -l "$work/out" >&2; fail "no $rpm_file"; }
    tag() { rpm -qp --queryformat "%{$1}" "$rpm_file"; }
    [ "$(tag NAME)" = hiya ] || fail "RPM Name is $(tag NAME)"
    [ "$(tag VERSION)" = "$version" ] || fail "RPM Version is $(tag VERSION)"
    [ "$(tag ARCH)" = "$rpm_arch" ] || fail "RPM Arch is $(tag ARCH)"
    # hiya's licence and its C library's: glibc's is the LGPL; musl's code
    # linked in is under the licences the table names for the architecture.
    license=MIT
    if [ "$libc" = musl ]; then
        for name in ${musl_licences//;/ }; do
            [ "$name" = MIT ] || license+=" AND $name"
        done
    else
        license+=" AND LGPL-2.1-or-later"
    fi
    [ "$(tag LICENSE)" = "$license" ] || fail "RPM License is $(tag LICENSE), not $license"
    [ "$(tag URL)" = "$homepage" ] || fail "RPM URL is $(tag URL), not $homepage"
    [ "$(tag PACKAGER)" = "$contact" ] || fail "RPM Packager is $(tag PACKAGER), not $contact"
    # No Group tag, which Fedora's guidelines drop: rpm records one as Unspecified.
    [ "$(tag GROUP)" = Unspecified ] || fail "RPM Group is $(tag GROUP)"
    rpm -qp --provides "$rpm_file" | grep -qx "bundled($libc)" || fail "the RPM provides no bundled($libc)"
    requires=$(rpm -qpR "$rpm_file" | grep -v '^rpmlib(' || true)
    [ -z "$requires" ] || fail "a static program requires $requires"
    rpm_contents=$(rpm -qpl "$rpm_file")
    rpm_expected=$(printf '%s\n' /usr/bin/hiya /usr/share/doc/hiya /usr/share/doc/hiya/NEWS \
        /usr/share/licenses/hiya /usr/share/licenses/hiya/LICENSE /usr/share/licenses/hiya/copyright /usr/share/man/man1/hiya.1.gz)
    [ "$rpm_contents" = "$rpm_expected" ] || fail $'RPM contents:\n'"$rpm_contents"
    [ "$(rpm -qpL "$rpm_file")" = $'/usr/share/licenses/hiya/LICENSE\n/usr/share/licenses/hiya/copyright' ] ||
        fail "RPM licence files: $(rpm -qpL "$rpm_file")"
    mkdir "$work/cpio"
    (cd "$work/cpio" && rpm2cpio "$rpm_file" | cpio -idm --quiet)
    runs_as_hiya "$work/cpio/usr/bin/hiya"
    [ "$(rpm -qpd "$rpm_file")" = $'/usr/share/doc/hiya/NEWS\n/usr/share/man/man1/hiya.1.gz' ] ||
        fail "RPM documentation files: $(rpm -qpd "$rpm_file")"
    news "$work/cpio/usr/share/doc/hiya/NEWS"
    licences "$work/cpio/usr/share/licenses/hiya/copyright" "$work/cpio/usr/share/licenses/hiya/LICENSE"
    # Installed as a user installs it, into a root of its own: rpm changes
    # into that root to run, which only root may.
    if [ "$(id -u)" = 0 ]; then
        rpm --root "$work/root" --initdb
        rpm --root "$work/root" --nodeps --ignorearch -i "$rpm_file"
        [ "$(rpm --root "$work/root" -q hiya)" = "hiya-${version}-1.${rpm_arch}" ] || fail "rpm -q does not find hiya"
        runs_as_hiya "$work/root/usr/bin/hiya"
    else
        echo "not root: the RPM is not installed into a root of its own (rpm --root needs root to change into it)"
    fi
    if command -v rpmlint >/dev/null; then
        # Some filters are the SRPM's, or another rpmlint version's.
        rpmlint -r "$lint_filters" --ignore-unused-rpmlintrc "$rpm_file" >"$work/rpmlint.log" &&
            grep -q ' 0 errors, 0 warnings' "$work/rpmlint.log" ||
            { cat "$work/rpmlint.log" >&2; fail "rpmlint reports errors or warnings"; }
    else
        echo "rpmlint is not installed (apt-get install rpmlint): the RPM is not linted"
    fi
else
    echo "rpmbuild is not installed (apt-get install rpm): no RPM is made or checked"
fi

if command -v lintian >/dev/null; then
    # Info and pedantic tags too: they name sections the program has no use
    # for, and what a packager would still mend.
    lintian --info --pedantic --fail-on error,warning,info,pedantic "$deb"
fi
echo "packages are as expected"
