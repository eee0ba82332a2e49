#!/usr/bin/env python3
"""Compares two outputs of the GDI conformance program case by case (winsim's and Wine's) and
prints each case that differs with the number of pixels that differ; exits 1 when any does.

    compare.py [--known FILE] [--run PROGRAM] WINSIM_OUTPUT WINE_OUTPUT

--run runs the winsim build first and writes its output to WINSIM_OUTPUT; --known names cases
(one a line, a prefix of the case line) whose differences are known and reported but tolerated.
"""
import subprocess
import sys


def cases(path):
    out, name = {}, None
    order = []
    with open(path, newline=None) as f:
        for line in f:
            line = line.rstrip('\r\n')
            if line.startswith('# '):
                name = line[2:]
                out[name] = []
                order.append(name)
            elif name is not None:
                out[name].append(line.split())
    return out, order


def main():
    args = sys.argv[1:]
    known, program = [], None
    while args and args[0].startswith('--'):
        if args[0] == '--known':
            with open(args[1]) as f:
                known = [l.strip() for l in f if l.strip() and not l.startswith('#')]
        elif args[0] == '--run':
            program = args[1]
        args = args[2:]
    sys.argv = [sys.argv[0]] + args
    if program:
        with open(sys.argv[1], 'w') as out:
            subprocess.run([program], stdout=out, check=True)
    a, order = cases(sys.argv[1])
    b, _ = cases(sys.argv[2])
    tolerated = 0
    differ = 0
    for name in order:
        if name not in b:
            print(f'only in {sys.argv[1]}: {name}')
            differ += 1
            continue
        rows_a, rows_b = a[name], b[name]
        pixels = sum(1 for ra, rb in zip(rows_a, rows_b) for pa, pb in zip(ra, rb) if pa != pb)
        pixels += abs(len(rows_a) - len(rows_b))
        if pixels:
            if any(name.startswith(k) for k in known):
                tolerated += 1
                print(f'differs (known): {name}: {pixels} pixel(s)')
                continue
            differ += 1
            print(f'differs: {name}: {pixels} pixel(s)')
    for name in b:
        if name not in a:
            print(f'only in {sys.argv[2]}: {name}')
            differ += 1
    print(f'{len(order) - differ - tolerated} of {len(order)} cases identical, {tolerated} known to differ')
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
