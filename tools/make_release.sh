#!/bin/sh
# A release: the Debian package, the per-user installer that the self-updater runs, and the
# update manifest signed with the deployment's code-signing key, all in dist/. Run through
# ./dev.sh release (which installs what is missing first).
#
#   TOLVEX_SIGNING_KEY   the code-signing key: an Ed25519 private key in PEM form, made once with
#                        `openssl genpkey -algorithm ed25519 -out signing.pem`; the deployment's
#                        `codeSigningPublicKey` is its public half (printed at the end)
#   TOLVEX_BUILD_NUMBER  the build number (default: the number of commits); each release needs
#                        a higher one than the last, since the build number decides updates
#   TOLVEX_DOWNLOAD_URL  where the installer will be downloaded from (default: the embedded
#                        object storage's address of downloads/linux/<installer>)
#   TOLVEX_CHANGELOG     what is new, shown by the update dialog (default: none)
#   TOLVEX_FORCE_UPDATE  1: the update cannot be put off (default 0)
#   JOBS                 how many compile jobs run at once (default: every processor)
set -eu
cd "$(dirname "$0")/.."

key=${TOLVEX_SIGNING_KEY:?TOLVEX_SIGNING_KEY must name the code-signing key (PEM)}
[ -r "$key" ] || { echo "Cannot read the signing key $key" >&2; exit 1; }
build=${TOLVEX_BUILD_NUMBER:-$(git rev-list --count HEAD)}
force=${TOLVEX_FORCE_UPDATE:-0}
case $force in 0|1) ;; *) echo "TOLVEX_FORCE_UPDATE is 0 or 1" >&2; exit 2 ;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case $jobs in '' | *[!0-9]* | 0) echo "JOBS is a whole number of jobs" >&2; exit 2 ;; esac

cmake -S . -B build-dist -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_BENCH=OFF \
    -DTOLVEX_BUILD_NUMBER="$build" >/dev/null
cmake --build build-dist -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-dist/CMakeCache.txt)

mkdir -p dist
(cd build-dist && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages

stage=build-dist/stage
rm -rf "$stage"
cmake --install build-dist --prefix "$stage" --strip >/dev/null
installer=tolvex-$version-$build.run
tools/make_installer.sh --stage "$stage" --version "$version" --build "$build" --output "dist/$installer"

url=${TOLVEX_DOWNLOAD_URL:-http://storage.tolvex.invalid/v0/b/tolvex-local.appspot.com/o/downloads%2Flinux%2F$installer?alt=media}
set -- --key "$key" --installer "dist/$installer" --version "$version" --build "$build" --url "$url" \
    --changelog "${TOLVEX_CHANGELOG:-}" --output dist/version.json
[ "$force" = 1 ] && set -- "$@" --force
tools/sign_release.sh "$@"
public_key=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w0)

echo "Tolvex $version, build $build, in dist/:"
ls -1 dist
echo "Publish $installer where the manifest's downloadUrl points, then version.json at the"
echo "deployment's updateManifestPath (downloads/linux/version.json). The installations check it"
echo "with codeSigningPublicKey $public_key"
