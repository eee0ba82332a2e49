#!/usr/bin/env python3
"""Writes the fixed input set of the CI fuzz stage: the committed corpus, then COUNT mutants of
it made from SEED (bit flips, byte changes, insertions, erasures, splices of two inputs), so every
CI run executes the same inputs in the same order whatever coverage the machine's threads show.

    ci_inputs.py CORPUS_DIR OUT_DIR COUNT SEED

Prints the files in the order to run them, one a line."""
import os
import random
import sys


def mutate(rng, data, other):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(6)
        if kind == 0 and data:
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
        elif kind == 1 and data:
            data[rng.randrange(len(data))] = rng.choice((0, 1, 0x7F, 0x80, 0xFF, rng.randrange(256)))
        elif kind == 2:
            i = rng.randrange(len(data) + 1)
            data[i:i] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif kind == 3 and len(data) > 1:
            i = rng.randrange(len(data))
            del data[i:i + rng.randint(1, 16)]
        elif kind == 4 and other:
            i = rng.randrange(len(data) + 1)
            j = rng.randrange(len(other))
            data[i:] = other[j:j + rng.randint(1, len(other) - j)]
        elif kind == 5 and len(data) >= 4:
            i = rng.randrange(len(data) - 3)
            data[i:i + 4] = rng.getrandbits(32).to_bytes(4, 'little')
    return bytes(data)


def main():
    corpus, out, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    names = sorted(os.listdir(corpus))
    inputs = []
    for name in names:
        with open(os.path.join(corpus, name), 'rb') as f:
            inputs.append(f.read())
    os.makedirs(out, exist_ok=True)
    order = []
    for name, data in zip(names, inputs):
        path = os.path.join(out, 'corpus-' + name)
        with open(path, 'wb') as f:
            f.write(data)
        order.append(path)
    rng = random.Random(seed)
    for n in range(count):
        base = inputs[rng.randrange(len(inputs))]
        other = inputs[rng.randrange(len(inputs))]
        path = os.path.join(out, 'mutant-%04d' % n)
        with open(path, 'wb') as f:
            f.write(mutate(rng, base, other))
        order.append(path)
    print('\n'.join(order))


if __name__ == '__main__':
    main()
