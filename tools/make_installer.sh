#!/bin/sh
# Makes the per-user installer: tools/installer_header.sh followed by a gzip'd tar archive of an
# installed tree (`cmake --install BUILD --prefix STAGE`), stamped with the version and build
# number that the installation will report.
#   tools/make_installer.sh --stage STAGE --version 1.2.0 --build 42 --output tolvex-1.2.0-42.run
set -eu
here=$(cd "$(dirname "$0")" && pwd)
stage= version= build= output= level=9
while [ $# -gt 0 ]; do
    case $1 in
        --stage) stage=$2; shift ;;
        --version) version=$2; shift ;;
        --build) build=$2; shift ;;
        --output) output=$2; shift ;;
        --fast) level=1 ;;
        *) echo "usage: $0 --stage DIR --version V --build N --output FILE [--fast]" >&2; exit 2 ;;
    esac
    shift
done
[ -n "$stage" ] && [ -n "$output" ] || { echo "$0: --stage and --output are needed" >&2; exit 2; }
[ -x "$stage/bin/tolvex" ] || { echo "$0: $stage/bin/tolvex is missing (cmake --install first)" >&2; exit 1; }
printf '%s' "$version" | grep -Eq '^[0-9A-Za-z][0-9A-Za-z.+~-]{0,63}$' || { echo "$0: bad version '$version'" >&2; exit 2; }
printf '%s' "$build" | grep -Eq '^[1-9][0-9]{0,8}$' || { echo "$0: bad build number '$build'" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# The stage's files as they are (hard links where the folders share a file system), with the
# installation's own version record.
cp -al -- "$stage" "$work/tree" 2>/dev/null || { rm -rf -- "$work/tree"; cp -a -- "$stage" "$work/tree"; }
mkdir -p "$work/tree/share/tolvex"
rm -f -- "$work/tree/share/tolvex/version.json"
printf '{"version": "%s", "buildNumber": %s}\n' "$version" "$build" >"$work/tree/share/tolvex/version.json"

# The header's line 2 carries the SHA-256 of the whole file as it is with that value as zeros;
# the installer checks it before it runs anything.
zeros=0000000000000000000000000000000000000000000000000000000000000000
header_lines=$(wc -l <"$here/installer_header.sh")
sed -e "s/@VERSION@/$version/" -e "s/@BUILD@/$build/" -e "s/@PAYLOAD_LINE@/$((header_lines + 1))/" \
    -e "2s/@SHA256@/$zeros/" "$here/installer_header.sh" >"$work/header"
tar -C "$work/tree" --owner=0 --group=0 --numeric-owner --sort=name -cf - . | gzip -n -"$level" >"$work/payload"
sum=$(cat "$work/header" "$work/payload" | sha256sum | cut -c1-64)
sed -e "2s/sum=$zeros/sum=$sum/" "$work/header" >"$work/installer"
cat "$work/payload" >>"$work/installer"
chmod 755 "$work/installer"
mv -f -- "$work/installer" "$output"
