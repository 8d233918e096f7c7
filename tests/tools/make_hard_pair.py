#!/usr/bin/env python3
"""Writes a pair of FASTA files that is hard to cut into pieces: interspersed repeats, inverted
copies, tandem repeats, indel-rich homologies and long exact matches, placed so that they
cross any boundary of a few hundred or thousand positions.

usage: make_hard_pair.py OUT_A OUT_B SEED [records_a records_b length]
"""
import random
import sys

out_a, out_b, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
nrec_a = int(sys.argv[4]) if len(sys.argv) > 4 else 1
nrec_b = int(sys.argv[5]) if len(sys.argv) > 5 else 1
length = int(sys.argv[6]) if len(sys.argv) > 6 else 60000
rng = random.Random(seed)
COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}


def rand_seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def revcomp(s):
    return "".join(COMP[b] for b in reversed(s))


def mutate(s, sub, indel):
    out = []
    for b in s:
        r = rng.random()
        if r < indel / 2:
            continue
        if r < indel:
            out.append(rand_seq(rng.randint(1, 4)))
        out.append(rng.choice("ACGT") if rng.random() < sub else b)
    return "".join(out)


def write(path, records):
    with open(path, "w") as f:
        for name, s in records:
            f.write(">%s\n" % name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")


repeat = rand_seq(300)           # an interspersed family, copies in both files
unit = rand_seq(rng.randint(7, 40))


def first_record(n):
    s = list(rand_seq(n))
    for _ in range(max(1, n // 4000)):
        at = rng.randrange(0, n - 400)
        copy = mutate(repeat, 0.05, 0.01)
        s[at:at + len(copy)] = copy
    at = rng.randrange(0, n - 2000)
    tandem = (unit * (1500 // len(unit)))[:1500]
    s[at:at + 1500] = mutate(tandem, 0.02, 0.0)
    return "".join(s)[:n]


firsts = [first_record(length if k == 0 else length // 3) for k in range(nrec_a)]
seconds = []
for k in range(nrec_b):
    src = firsts[k % nrec_a]
    pieces = []
    pos = 0
    while pos < len(src) - 500:
        kind = rng.random()
        size = rng.randint(300, 6000)
        part = src[pos:pos + size]
        if kind < 0.25:
            pieces.append(part)                          # long exact match
        elif kind < 0.45:
            pieces.append(revcomp(mutate(part, 0.05, 0.01)))   # inversion
        elif kind < 0.65:
            pieces.append(mutate(part, 0.08, 0.06))      # indel-rich homology
        elif kind < 0.8:
            pieces.append(mutate(repeat, 0.05, 0.01) + rand_seq(rng.randint(0, 200)))
        elif kind < 0.9:
            pieces.append((unit * 80)[:rng.randint(100, 800)])   # tandem repeat
        else:
            pieces.append(rand_seq(size // 3))
        pos += size if rng.random() < 0.8 else -size // 2     # some regions twice
        pos = max(0, pos)
    seconds.append("".join(pieces))
write(out_a, [("first_%d" % k, s) for k, s in enumerate(firsts)])
write(out_b, [("second_%d" % k, s) for k, s in enumerate(seconds)])
