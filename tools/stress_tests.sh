#!/usr/bin/env bash
# Runs the whole test suite again and again on a loaded machine, to catch the tests that pass only
# when the machine is idle. Each run is a full `ctest` over an existing build; while it runs,
# CPU burners (busy shell loops) keep every core busy, twice over by default, so the tests'
# threads, timers and child processes wait for the processor as they do on a busy build machine.
#
#   tools/stress_tests.sh [options] [RUNS]
#     RUNS            how many runs of the suite (default 10)
#     -b, --build DIR the build folder (default build)
#     -l, --load N    CPU burners beside the tests (default twice the core count; 0: none)
#     -j, --jobs N    tests run at once (default the core count)
#     -R, --regex RE  only the tests whose names match (passed to ctest -R)
#     -o, --out DIR   where each run's log goes (default a new temporary folder)
#
# Every failing test is reported with its output; the script ends with a summary line per run
# (passed or the names of the failed tests, the wall time, the load average) and exits non-zero
# when any run failed. On a machine shared with others, run it lowered: `nice tools/stress_tests.sh`
# (the burners inherit the same priority, so the tests still compete with them as they would).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
build=build
cores=$(nproc 2>/dev/null || echo 2)
load=$((2 * cores))
jobs=$cores
regex=
out=
while [ $# -gt 0 ]; do
  case "$1" in
    -b|--build) build=$2; shift 2 ;;
    -l|--load) load=$2; shift 2 ;;
    -j|--jobs) jobs=$2; shift 2 ;;
    -R|--regex) regex=$2; shift 2 ;;
    -o|--out) out=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    [0-9]*) runs=$1; shift ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

[ -f "$build/CTestTestfile.cmake" ] || { echo "no tests built in $build: run ./dev.sh test or cmake --build $build first" >&2; exit 2; }
out=${out:-$(mktemp -d "${TMPDIR:-/tmp}/tolvex-stress.XXXXXX")}
mkdir -p "$out"
build=$(cd "$build" && pwd)

burners=()
stop_burners() {
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${burners[@]}"; do wait "$pid" 2>/dev/null || true; done
  burners=()
}
trap stop_burners EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 "$load"); do
  ( trap - INT TERM; while :; do :; done ) &
  burners+=("$!")
done

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

echo "Stress: $runs runs of the suite in $build, $jobs tests at once, $load CPU burners on $cores cores; logs in $out"
summary=()
failed_runs=0
for run in $(seq 1 "$runs"); do
  log="$out/run-$run.log"
  start=$(date +%s)
  ctest_args=(--test-dir "$build" --output-on-failure -j "$jobs")
  [ -n "$regex" ] && ctest_args+=(-R "$regex")
  status=0
  QT_QPA_PLATFORM=offscreen ctest "${ctest_args[@]}" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  # ctest lists the failed tests after "The following tests FAILED:", one a line.
  failures=$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]\+ - \([^ ]*\).*/\1/p' | tr '\n' ' ')
  if [ "$status" -eq 0 ]; then
    line="run $run: passed in ${seconds}s, load $(loadavg)"
  else
    failed_runs=$((failed_runs + 1))
    line="run $run: FAILED ${failures:-(ctest exited with $status)} in ${seconds}s, load $(loadavg)"
    echo "---- run $run: output of the failed tests ($log)"
    for name in $failures; do
      # With --output-on-failure, a failed test's output follows its result line, up to the
      # next test's start or result line; the passing functions and debug lines are left out
      # here, and what is left is cut at 200 lines (the run's log keeps it all). One program
      # reads the whole log: a reader that stopped early would end a pipeline's writer with
      # SIGPIPE, which ends this script under pipefail.
      awk -v name="$name" -v most=200 '
        show && (/^ *Start +[0-9]+: / || /Test +#[0-9]+: / || /tests passed, /) { show = 0 }
        $0 ~ ("Test +#[0-9]+: " name " ") { show = 1 }
        show && !/^(QDEBUG|PASS) / && ++shown <= most { print }
        END { if (shown > most) printf "... %d more lines in the log\n", shown - most }
      ' "$log"
    done
  fi
  echo "$line"
  summary+=("$line")
done

echo "==== summary ($runs runs, $load burners, $jobs jobs, $cores cores)"
printf '%s\n' "${summary[@]}"
echo "$((runs - failed_runs)) of $runs runs passed"
[ "$failed_runs" -eq 0 ]
