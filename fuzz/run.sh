#!/usr/bin/env bash
# Runs each fuzz target over its committed corpus; a crashing input lands in
# <build>/fuzz/artifacts-<target>/. Usage: fuzz/run.sh [build-dir] [seconds]
#
# With FUZZ_RUNS set (as `make test` sets it) the run is repeatable by construction: the
# committed corpus and FUZZ_RUNS mutants of it made from a fixed seed (fuzz/ci_inputs.py) are
# written afresh into the build tree and each is run once, in order, with no time limit; the
# digest printed is that of the inputs, so two runs can be compared. (libFuzzer's own search is
# not used here: the machine's threads make its coverage feedback differ from run to run.)
# Without it, each target fuzzes freely for the given seconds and what libFuzzer adds stays in
# the build folder for the next free run.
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
    # The fixed set: the committed corpus and FUZZ_RUNS mutants of it from seed 1, written
    # afresh into the build tree and run once each in order.
    work="$build/fuzz/ci-inputs-$target"
    rm -rf "$work"
    mapfile -t inputs < <(python3 "$here/ci_inputs.py" "$here/corpus/$target" "$work" "$FUZZ_RUNS" 1)
    digest=$(cat "${inputs[@]}" | sha1sum | cut -c1-16)
    echo "fuzz_$target: ${#inputs[@]} inputs (the corpus and $FUZZ_RUNS mutants from seed 1), digest $digest"
    run=("${inputs[@]}")
  else
    work="$build/fuzz/corpus-$target"
    mkdir -p "$work"
    echo "fuzz_$target: ${seconds}s"
    run=(-max_total_time="$seconds" "$work" "$here/corpus/$target")
  fi
  if ! "$build/fuzz/fuzz_$target" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${run[@]}" >"$build/fuzz/$target.log" 2>&1; then
    echo "fuzz_$target found a fault (input in $artifacts/ or the last one run):"
    grep "^Running: " "$build/fuzz/$target.log" | tail -1 || true
    grep -v "^#\|^INFO\|^Done\|^stat::\|NEW_FUNC\|^Running: \|^Executed " "$build/fuzz/$target.log" | tail -60
    status=1
  else
    grep "^stat::number_of_executed_units\|^Done" "$build/fuzz/$target.log" || true
    if [ -n "${FUZZ_RUNS:-}" ]; then
      echo "fuzz_$target: $(grep -c "^Executed " "$build/fuzz/$target.log") inputs ran clean"
    fi
  fi
done
exit $status
