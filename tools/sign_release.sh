#!/bin/sh
# Writes the signed update manifest of an installer (tools/make_release.sh, and the update's
# end-to-end test). The signature is Ed25519, by the deployment's code-signing key (a PEM private
# key), over the release statement that binds the installer's SHA-256 to its version, build
# number, platform and forced flag; the program builds the same text and checks it against
# `codeSigningPublicKey`.
#   tools/sign_release.sh --key signing.pem --installer tolvex-1.2.0-42.run --version 1.2.0 \
#       --build 42 --url https://.../tolvex-1.2.0-42.run [--changelog TEXT] [--force] --output version.json
set -eu
key= installer= version= build= url= changelog= force=0 output=
while [ $# -gt 0 ]; do
    case $1 in
        --key) key=$2; shift ;;
        --installer) installer=$2; shift ;;
        --version) version=$2; shift ;;
        --build) build=$2; shift ;;
        --url) url=$2; shift ;;
        --changelog) changelog=$2; shift ;;
        --force) force=1 ;;
        --output) output=$2; shift ;;
        *) echo "usage: $0 --key PEM --installer FILE --version V --build N --url URL [--changelog TEXT] [--force] --output FILE" >&2
           exit 2 ;;
    esac
    shift
done
[ -r "$key" ] && [ -r "$installer" ] && [ -n "$url" ] && [ -n "$output" ] || { echo "$0: --key, --installer, --url and --output are needed" >&2; exit 2; }
printf '%s' "$version" | grep -Eq '^[0-9A-Za-z][0-9A-Za-z.+~-]{0,63}$' || { echo "$0: bad version '$version'" >&2; exit 2; }
printf '%s' "$build" | grep -Eq '^[1-9][0-9]{0,8}$' || { echo "$0: bad build number '$build'" >&2; exit 2; }

sha256=$(sha256sum <"$installer" | cut -d' ' -f1)
statement=$(mktemp)
trap 'rm -f -- "$statement"' EXIT
printf 'tolvex-release-statement-1\nplatform=linux\nversion=%s\nbuild=%s\nforce=%s\nsha256=%s\n' \
    "$version" "$build" "$force" "$sha256" >"$statement"
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$statement" | base64 -w0)
[ -n "$signature" ] || { echo "$0: signing failed" >&2; exit 1; }

# JSON text: backslashes and quotes escaped, line breaks and tabs as escapes, other control
# characters dropped.
json_text() {
    printf '%s' "$1" | tr -d '\000-\010\013\014\016-\037' \
        | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/\t/\\t/g' -e 's/\r/\\r/g' \
        | awk 'BEGIN { ORS = "" } NR > 1 { print "\\n" } { print }'
}
forced=false
[ "$force" = 1 ] && forced=true
cat >"$output" <<JSON
{
  "version": "$version",
  "buildNumber": $build,
  "downloadUrl": "$(json_text "$url")",
  "changelog": "$(json_text "$changelog")",
  "forceUpdate": $forced,
  "sha256": "$sha256",
  "signature": "$signature"
}
JSON
