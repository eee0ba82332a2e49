#!/usr/bin/env bash
# Runs each fuzz target for a bounded time (seconds per target) over a copy of its committed
# corpus: what libFuzzer adds stays in the build folder, a crashing input lands in
# <build>/fuzz/artifacts-<target>/. Usage: fuzz/run.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build/clang}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
status=0
# FUZZ_RUNS (set by `make test`) bounds each target by a number of inputs from a fixed seed as
# well, so CI explores the same inputs on every run and a failure there repeats.
limit=()
if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs="$FUZZ_RUNS" -seed=1); fi
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for target in ${FUZZ_TARGETS:-control_ioctl direct_call}; do
  work="$build/fuzz/corpus-$target"
  artifacts="$build/fuzz/artifacts-$target"
  mkdir -p "$work" "$artifacts"
  echo "fuzz_$target: ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" "${limit[@]}" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "$here/corpus/$target" >"$build/fuzz/$target.log" 2>&1; then
    echo "fuzz_$target found a fault (input in $artifacts/):"
    grep -v "^#\|^INFO\|^Done\|^stat::\|NEW_FUNC" "$build/fuzz/$target.log" | tail -60
    status=1
  else
    grep "^stat::number_of_executed_units\|^Done" "$build/fuzz/$target.log" || true
  fi
done
exit $status
