#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary DESTDIR and checks the
# tree it makes and that the installed hiya runs (under EMULATOR, if given).
#   install_tree_test.sh BUILD_DIR LIBC [EMULATOR]
set -euo pipefail
build=$1
libc=$2
emulator=${3:-}
destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT

DESTDIR="$destdir" cmake --install "$build" --prefix /opt/hiya >/dev/null

expected=$'opt/hiya/bin/hiya\nopt/hiya/share/doc/hiya/LICENSE\nopt/hiya/share/doc/hiya/NEWS\nopt/hiya/share/doc/hiya/copyright\nopt/hiya/share/man/man1/hiya.1'
installed=$(cd "$destdir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
    printf 'installed files:\n%s\nexpected:\n%s\n' "$installed" "$expected" >&2
    exit 1
fi
# The program is static: every copy holds the C library, whose licence goes
# with it.
"$(dirname "$0")/support/licences.sh" "$libc" "$destdir/opt/hiya/share/doc/hiya/copyright" \
    "$destdir/opt/hiya/share/doc/hiya/LICENSE"
[ -x "$destdir/opt/hiya/bin/hiya" ] || { echo "bin/hiya is not executable" >&2; exit 1; }
output=$($emulator "$destdir/opt/hiya/bin/hiya" | od -An -tx1 | tr -d ' \n')
if [ "$output" != 32300a686979610a ]; then
    echo "installed hiya printed $output" >&2
    exit 1
fi
echo "install tree and installed hiya are as expected"
