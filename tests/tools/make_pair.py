#!/usr/bin/env python3
"""Writes a related pair of multi-record FASTA files (fixed seed) for repeat-run tests.

usage: make_pair.py OUT_A OUT_B [records_a records_b record_length]
The second file's records hold mutated copies (substitutions, short indels, some on the
reverse strand) of pieces of the first file's records, in random flanks, so that both
strands, several chunks and the extension sub-thread (over 32768 scanned letters) all work.
"""
import random
import sys

rng = random.Random(424242)
COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}


def rand_seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def mutate(s):
    out = []
    for b in s:
        r = rng.random()
        if r < 0.01:
            continue
        if r < 0.02:
            out.append(rng.choice("ACGT"))
        out.append(rng.choice("ACGT") if rng.random() < 0.08 else b)
    return "".join(out)


def write(path, records):
    with open(path, "w") as f:
        for name, s in records:
            f.write(">%s\n" % name)
            for i in range(0, len(s), 70):
                f.write(s[i:i + 70] + "\n")


def main():
    out_a, out_b = sys.argv[1], sys.argv[2]
    na, nb, length = (int(x) for x in (sys.argv[3:6] if len(sys.argv) > 5 else (3, 4, 12000)))
    first = [rand_seq(length) for _ in range(na)]
    second = []
    for j in range(nb):
        parts = []
        for _ in range(4):
            src = rng.choice(first)
            start = rng.randrange(0, length - 2000)
            piece = mutate(src[start:start + rng.randrange(300, 2000)])
            if rng.random() < 0.4:
                piece = "".join(COMP[b] for b in reversed(piece))
            parts.append(rand_seq(rng.randrange(100, 1500)) + piece)
        second.append("".join(parts) + rand_seq(500))
    write(out_a, [("a%d" % i, s) for i, s in enumerate(first)])
    write(out_b, [("b%d" % j, s) for j, s in enumerate(second)])


if __name__ == "__main__":
    main()
