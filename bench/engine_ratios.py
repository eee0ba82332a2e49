#!/usr/bin/env python3
"""Runs bench_engine with its repetitions interleaved at random and prints, per measured routine
and arguments, the median time per sample of the engine, of each of its references (the fair
one, the fused one-pass one for the mix and the distribution, the one with the per-URB work for
the capture) and the ratio engine/reference; then the in-cache copy bandwidth and, from it, the
physical limit of a one-pass mix or distribution of N clients ((N + 1) * 4 bytes moved per
device sample, so (N + 1) * 4 / N bytes per client sample).

usage: engine_ratios.py BENCH_ENGINE [--repetitions N] [--filter REGEX]"""
import argparse
import json
import re
import subprocess
import sys

REFERENCES = ("_Reference", "_Fused", "_ReferencePerUrb")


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
    medians, bandwidth = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        if "per_sample" in b:
            medians[b["run_name"]] = b["per_sample"] * 1e9
        elif "bytes_per_second" in b:
            bandwidth[b["run_name"]] = b["bytes_per_second"]
    limit = max(bandwidth.values()) if bandwidth else None
    header = f"{'routine':50} {'engine ns':>9}" + "".join(f" {r.strip('_')[:14]:>14} {'ratio':>5}" for r in REFERENCES)
    print(header + (f" {'limit ns':>8} {'ratio':>5}" if limit else ""))
    for name, engine in sorted(medians.items()):
        routine, _, rest = name.partition("/")
        if routine.endswith(REFERENCES + ("_PerChannelLoop", "_ReferenceOutOfCache")):
            continue
        line = f"{name:50} {engine:9.3f}"
        for suffix in REFERENCES:
            ref = medians.get(routine + suffix + ("/" + rest if rest else ""))
            line += f" {ref:14.3f} {engine / ref:5.2f}" if ref else f" {'':14} {'':5}"
        clients = re.search(r"clients:(\d)", rest)
        if limit and clients and routine in ("BM_MixPlayback", "BM_DistributeCapture"):
            n = int(clients.group(1))
            floor = (n + 1) * 4 / n / limit * 1e9
            line += f" {floor:8.3f} {engine / floor:5.1f}"
        print(line)
    for name, bps in bandwidth.items():
        print(f"{name:50} {bps / 1e9:9.1f} GB/s (bytes read + written)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
