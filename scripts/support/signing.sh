# shellcheck shell=bash
# Sourced by the scripts that sign, or sum, a set. throwaway_key NAME
# ADDRESS makes an ed25519 signing key without a passphrase, for NAME
# <ADDRESS>, in the gpg keyring of GNUPGHOME, which the check has made for
# itself alone.
throwaway_key() {
    gpg --batch --quiet --gen-key <<END
%no-protection
Key-Type: eddsa
Key-Curve: ed25519
Key-Usage: sign
Name-Real: $1
Name-Email: $2
Expire-Date: 0
%commit
END
}
# sign_rpms KEY RPM...: KEY of the gpg keyring signs each RPM in place.
# rpmsign runs gpg by a name of its own (gpg2 on Debian), so it is told which.
sign_rpms() {
    local key=$1
    shift
    rpmsign --addsign --define "_gpg_name $key" --define "__gpg $(command -v gpg)" "$@" 2>&1 >/dev/null |
        { grep -v "^warning: Could not set GPG_TTY" || true; } >&2
}
# sign_file KEY FILE: FILE.asc, KEY's detached, armoured signature of FILE,
# as uscan looks for one beside an upstream tarball.
sign_file() {
    gpg --batch --yes --local-user "$1" --armor --detach-sign --output "$2.asc" "$2"
}
# write_sums RELEASE_DIR [KEY]: RELEASE_DIR/SHA256SUMS, the sum of every
# file of the set by its path there; with KEY, its signature SHA256SUMS.asc.
write_sums() {
    local release=$1 key=${2:-}
    (cd "$release" && find . -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.asc -printf '%P\n' | sort |
        xargs sha256sum >SHA256SUMS)
    if [ -n "$key" ]; then
        sign_file "$key" "$release/SHA256SUMS"
    fi
}
