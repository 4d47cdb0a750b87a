#!/usr/bin/env bash
# Processor time of a clean build and full test run, as CI pays it: a fresh clone into a
# temporary folder, the compiler cache switched off, then configure, build and CTest.
#   bench/build_cost.sh [revision]      default HEAD of this repository
# JOBS sets the parallel jobs (default: all cores); CMAKE_ARGS adds configure options, to price
# one measure against the same code, e.g. CMAKE_ARGS=-DTOLVEX_TEST_UNITY_BATCH_SIZE=1. On a
# shared machine read user + sys, not wall time: wall time depends on what else runs, processor
# time hardly does.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
jobs=${JOBS:-$(nproc)}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvex-build-cost.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

git clone -q --no-local "$repo" "$tmp/src"
git -C "$tmp/src" checkout -q --detach "$(git -C "$repo" rev-parse "$rev")"
cd "$tmp/src"
export CCACHE_DISABLE=1

TIMEFORMAT='wall %R s, user %U s, sys %S s'
echo "== $(git log -1 --format='%h %s') ($jobs jobs, compiler cache off${CMAKE_ARGS:+, $CMAKE_ARGS})"
echo "-- configure and build"
time { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug ${CMAKE_ARGS:-} >/dev/null && cmake --build build -j "$jobs" >build.log 2>&1 || { tail -40 build.log; exit 1; }; }
echo "   build folder: $(du -sh build | cut -f1)"
echo "-- tests"
time { (cd build && QT_QPA_PLATFORM=offscreen ctest -j "$jobs" >../ctest.log 2>&1) || { tail -40 ctest.log; exit 1; }; }
grep -E 'tests passed|tests failed' ctest.log || true
