#!/usr/bin/env bash
# Checks that a copy of hiya carries the licences it must: its COPYRIGHT file
# holds hiya's licence and the paragraph of the C library (LIBC: musl or
# glibc) linked statically into the program, and LICENSE, where the copy has
# one beside it, is hiya's MIT licence.
#   support/licences.sh LIBC COPYRIGHT [LICENSE]
set -euo pipefail
libc=$1
copyright_file=$2
licence_file=${3:-}
paragraph=$(cat "$(dirname "$0")/../../packaging/copyright-$libc")

fail() { echo "licences: $*" >&2; exit 1; }
[ -f "$copyright_file" ] || fail "no $copyright_file, which carries the C library's licence"
copyright=$(cat "$copyright_file")
[[ $copyright == *$'\nFiles: *\n'*$'\nLicense: Expat\n'* ]] || fail "$copyright_file leaves out hiya's licence"
[[ $copyright == *"$paragraph"* ]] || fail "$copyright_file leaves out $libc's licence"
if [ -n "$licence_file" ]; then
    [ -f "$licence_file" ] || fail "no $licence_file"
    grep -q '^MIT License$' "$licence_file" || fail "$licence_file is not the MIT licence"
fi
