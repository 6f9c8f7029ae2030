# shellcheck shell=bash
# Sourced by the checks that sign. throwaway_key NAME ADDRESS makes an
# ed25519 signing key without a passphrase, for NAME <ADDRESS>, in the gpg
# keyring of GNUPGHOME, which the check has made for itself alone.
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
