#!/usr/bin/env bash
# Runs each fuzz target over its committed corpus; a crashing input lands in
# <build>/fuzz/artifacts-<target>/. Usage: fuzz/run.sh [build-dir] [seconds]
#
# With FUZZ_RUNS set (as `make test` sets it) the run is repeatable: the committed corpus is
# copied fresh into the build tree, libFuzzer starts from a fixed seed and stops after FUZZ_RUNS
# inputs (no time limit, so a slow machine runs the same inputs), and the names of the inputs it
# kept are summed into a digest that two runs can compare. Without it, each target runs for the
# given seconds and what libFuzzer adds stays in the build folder for the next free run.
set -euo pipefail
build=${1:-build/clang}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
status=0
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for target in ${FUZZ_TARGETS:-control_ioctl direct_call}; do
  artifacts="$build/fuzz/artifacts-$target"
  mkdir -p "$artifacts"
  if [ -n "${FUZZ_RUNS:-}" ]; then
    work="$build/fuzz/ci-corpus-$target"
    rm -rf "$work"
    mkdir -p "$work"
    cp "$here/corpus/$target"/* "$work/"
    options=(-runs="$FUZZ_RUNS" -seed=1)
    dirs=("$work")
    echo "fuzz_$target: $FUZZ_RUNS inputs from seed 1 over the committed corpus"
  else
    work="$build/fuzz/corpus-$target"
    mkdir -p "$work"
    options=(-max_total_time="$seconds")
    dirs=("$work" "$here/corpus/$target")
    echo "fuzz_$target: ${seconds}s"
  fi
  if ! "$build/fuzz/fuzz_$target" "${options[@]}" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${dirs[@]}" >"$build/fuzz/$target.log" 2>&1; then
    echo "fuzz_$target found a fault (input in $artifacts/):"
    grep -v "^#\|^INFO\|^Done\|^stat::\|NEW_FUNC" "$build/fuzz/$target.log" | tail -60
    status=1
  else
    grep "^stat::number_of_executed_units\|^Done" "$build/fuzz/$target.log" || true
    if [ -n "${FUZZ_RUNS:-}" ]; then
      echo "fuzz_$target: corpus digest $(ls "$work" | sort | sha1sum | cut -c1-16) ($(ls "$work" | wc -l) inputs)"
    fi
  fi
done
exit $status
