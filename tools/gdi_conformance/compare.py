#!/usr/bin/env python3
"""Compares two outputs of the GDI conformance program case by case (winsim's and Wine's) and
prints each case that differs with the number of pixels that differ; exits 1 when any does."""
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
    a, order = cases(sys.argv[1])
    b, _ = cases(sys.argv[2])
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
            differ += 1
            print(f'differs: {name}: {pixels} pixel(s)')
    for name in b:
        if name not in a:
            print(f'only in {sys.argv[2]}: {name}')
            differ += 1
    print(f'{len(order) - differ} of {len(order)} cases identical')
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
