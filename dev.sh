#!/usr/bin/env bash
# Set-up, build, run and test on a fresh Debian 12 machine.
#   ./dev.sh run    configure, build and start the program (embedded backend, default data folder)
#   ./dev.sh test   configure, build and run every test offscreen through CTest (those against the
#                   document database emulator where it is installed)
#   ./dev.sh hosted the hosted document database's tests alone
#   ./dev.sh bench  build the library and the benchmarks (not the tests) in release mode, run them
#   ./dev.sh asan   build under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and
#                   run every test there: any finding fails the test that made it
#   ./dev.sh stress [N] [options]  build, then run the whole suite N times on a loaded machine
#                   (tools/stress_tests.sh --help)
#   ./dev.sh release  the Debian package, the per-user installer and the signed update manifest
#                   in dist/ (TOLVEX_SIGNING_KEY names the code-signing key; tools/make_release.sh)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libqt6svg6 libgl-dev
  qcoro-qt6-dev libsqlite3-dev nlohmann-json3-dev libsodium-dev libzxing-dev libqrencode-dev
  libcups2-dev libbenchmark-dev lld libicu-dev
  fonts-noto-core fonts-noto-color-emoji fonts-inter fonts-roboto fonts-open-sans fonts-lato
  cups-daemon cups-client poppler-utils xdg-utils
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  openssl
)
# What a release needs besides: the package's library dependencies (dpkg-shlibdeps, file).
RELEASE_PACKAGES=(dpkg-dev file)
# What the tests need besides: they make the Debian package from the build and check it with
# lintian (tst_debian_package).
PACKAGE_TEST_PACKAGES=("${RELEASE_PACKAGES[@]}" lintian)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
}

# The hosted identity service's official emulator for the tests: the command-line tools of the
# npm registry (auth emulator only, no web interface), one pinned version installed once into a
# cache folder that clean clones share (TOLVEX_TOOLS_CACHE, default ~/.cache/tolvex). Without
# npm the tests against it skip with a message.
FIREBASE_TOOLS_VERSION=15.37.0
install_identity_emulator() {
  local dir="${TOLVEX_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvex}/firebase-tools-$FIREBASE_TOOLS_VERSION"
  local tool="$dir/node_modules/.bin/firebase"
  if [ ! -x "$tool" ]; then
    if ! command -v npm >/dev/null 2>&1; then
      echo "npm is not installed: the tests against the identity service's emulator will be skipped"
      return 0
    fi
    echo "Installing the identity service's emulator (npm firebase-tools@$FIREBASE_TOOLS_VERSION) into $dir"
    mkdir -p "$dir"
    # No install scripts, no development packages: only what the emulator runs.
    npm install --prefix "$dir" --no-audit --no-fund --omit=dev --ignore-scripts --loglevel=error \
      "firebase-tools@$FIREBASE_TOOLS_VERSION" >"$dir/install.log" 2>&1 || {
      echo "Installing firebase-tools failed (see $dir/install.log)" >&2
      rm -rf "$dir/node_modules"
      exit 1
    }
  fi
  export TOLVEX_FIREBASE_TOOLS="$tool"
}

# JOBS=3 ./dev.sh bench: how many compile (and test) jobs run at once; all processors by default.
ncpu() { echo "${JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

configure_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$(ncpu)"
}

case "${1:-}" in
  run)
    install_packages
    configure_build build Debug
    exec ./build/tolvex
    ;;
  test)
    install_packages "${PACKAGE_TEST_PACKAGES[@]}"
    install_identity_emulator
    # As CI builds: a compiler warning in our own code fails the build.
    configure_build build Debug -DTOLVEX_WERROR=ON
    cd build
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(ncpu)"
    ;;
  hosted)
    # The hosted database's tests alone: every test that starts an emulator of a hosted service
    # (the document database's is installed from the cloud SDK's own package repository, not
    # Debian's; they also run in `test` where it is installed), and the hosted upstream's own,
    # against servers of the tests' own: the label "hosted" (tests/CMakeLists.txt).
    install_packages
    install_identity_emulator
    configure_build build Debug
    cd build
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(ncpu)" -L '^hosted$'
    ;;
  stress)
    install_packages
    install_identity_emulator
    configure_build build Debug
    shift
    # JOBS sets how many tests run at once there too (its own --jobs after it still counts).
    exec tools/stress_tests.sh ${JOBS:+--jobs "$JOBS"} "$@"
    ;;
  bench)
    install_packages
    # The optimiser's own warnings show only here: a new one fails the build as CI's does.
    configure_build build-release Release -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_BENCH=ON -DTOLVEX_WERROR=ON
    # The programs only: CMake's generated folders (bench_*_autogen) sit beside them. One that
    # fails does not hide the others' figures; the command fails at the end and names it.
    failed=()
    for b in build-release/bench/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      rc=0
      "$b" || rc=$?
      [ "$rc" -eq 0 ] || failed+=("${b##*/} (exit $rc)")
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "Benchmarks that failed: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  asan)
    install_packages
    configure_build build-asan Debug -DTOLVEX_SANITIZE=ON -DTOLVEX_BUILD_BENCH=OFF
    cd build-asan
    # Leaks are reported too, except those of the system libraries named in the suppressions.
    # The tests against the document database emulator are left out, as they always were here.
    TOLVEX_DOCDB_EMULATOR_TESTS="${TOLVEX_DOCDB_EMULATOR_TESTS:-0}" \
      ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      LSAN_OPTIONS="suppressions=$PWD/../tools/lsan.supp:print_suppressions=0" \
      QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(ncpu)"
    ;;
  release)
    install_packages "${RELEASE_PACKAGES[@]}"
    exec tools/make_release.sh
    ;;
  *)
    echo "usage: $0 run | test | hosted | stress [N] | bench | asan | release" >&2
    exit 2
    ;;
esac
