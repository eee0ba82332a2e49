#!/usr/bin/env python3
"""Runs bench_engine with its repetitions interleaved at random and prints, per measured routine
and arguments, the median time per sample of the engine, of its fair reference and their ratio.

usage: engine_ratios.py BENCH_ENGINE [--repetitions N] [--filter REGEX]"""
import argparse
import json
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--filter", default=".")
    parser.add_argument("--min-time", default="0.1")
    args = parser.parse_args()
    out = subprocess.run(
        [args.bench, "--benchmark_format=json", "--benchmark_enable_random_interleaving=true",
         f"--benchmark_repetitions={args.repetitions}", "--benchmark_report_aggregates_only=true",
         f"--benchmark_min_time={args.min_time}", f"--benchmark_filter={args.filter}"],
        check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["per_sample"] * 1e9
    print(f"{'routine':58} {'engine ns':>10} {'ref ns':>10} {'ratio':>6}")
    for name, engine in medians.items():
        routine, _, rest = name.partition("/")
        if routine.endswith(("_Reference", "_PerChannelLoop", "_ReferenceOutOfCache")):
            continue
        ref = medians.get(routine + "_Reference" + ("/" + rest if rest else ""))
        if ref is None:
            continue
        print(f"{name:58} {engine:10.3f} {ref:10.3f} {engine / ref:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
