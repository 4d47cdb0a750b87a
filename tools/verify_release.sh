#!/bin/sh
# Checks a downloaded per-user installer before it is run by hand: the release's manifest
# (version.json, as tools/sign_release.sh writes it) must be signed by the deployment's
# code-signing key, and the installer must be the one whose SHA-256 the manifest names.
#   tools/verify_release.sh --key <codeSigningPublicKey> --manifest version.json tolvex-1.2.0-42.run
# The key is the deployment's `codeSigningPublicKey` (base64), from whoever runs the deployment,
# never from the same place as the download. Needs openssl and sha256sum.
set -eu
key= manifest= installer=
while [ $# -gt 0 ]; do
    case $1 in
        --key) key=$2; shift ;;
        --manifest) manifest=$2; shift ;;
        -*) echo "usage: $0 --key BASE64 --manifest version.json INSTALLER" >&2; exit 2 ;;
        *) installer=$1 ;;
    esac
    shift
done
[ -n "$key" ] && [ -r "$manifest" ] && [ -r "$installer" ] || { echo "usage: $0 --key BASE64 --manifest version.json INSTALLER" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# One value of the manifest: "key": "text" or "key": number/true/false, one key a line.
value() {
    sed -n "s/^ *\"$1\": *\"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\} *\$/\1/p" "$manifest" | head -n 1
}
version=$(value version)
build=$(value buildNumber)
sha256=$(value sha256)
signature=$(value signature)
case $(value forceUpdate) in true) force=1 ;; *) force=0 ;; esac
[ -n "$version" ] && [ -n "$build" ] && [ -n "$sha256" ] && [ -n "$signature" ] \
    || { echo "$manifest is not a signed release manifest" >&2; exit 1; }

# The statement the key signed, as the program builds it.
printf 'tolvex-release-statement-1\nplatform=linux\nversion=%s\nbuild=%s\nforce=%s\nsha256=%s\n' \
    "$version" "$build" "$force" "$sha256" >"$work/statement"
printf '%s' "$signature" | base64 -d >"$work/signature" 2>/dev/null || { echo "the manifest's signature is not base64" >&2; exit 1; }
# The raw Ed25519 key as a public key file: its fixed DER prefix, then the 32 bytes.
{ printf '\060\052\060\005\006\003\053\145\160\003\041\000'; printf '%s' "$key" | base64 -d; } >"$work/key.der" 2>/dev/null
[ "$(wc -c <"$work/key.der")" -eq 44 ] || { echo "the key is not a base64 Ed25519 public key" >&2; exit 1; }
if ! openssl pkeyutl -verify -pubin -inkey "$work/key.der" -keyform DER -rawin -in "$work/statement" \
        -sigfile "$work/signature" >/dev/null 2>&1; then
    echo "REFUSED: $manifest is not signed by this key" >&2
    exit 1
fi
actual=$(sha256sum <"$installer" | cut -c1-64)
if [ "$actual" != "$sha256" ]; then
    echo "REFUSED: $installer is not the installer that $manifest names" >&2
    exit 1
fi
echo "OK: $installer is Tolvex $version (build $build), signed by this key"
