#!/usr/bin/env python3
"""Writes the converter fixtures convert_first.fa and convert_second.fa (fixed seed).

usage: make_convert_pair.py OUT_FIRST OUT_SECOND
Three first-file records and three second-file records whose headers carry descriptions
(blanks, a tab), with mutated copies (substitutions, short indels, an N, a lowercase run) of
first-file pieces on both strands, so that every record pair kind and both strands occur.
"""
import random
import sys

rng = random.Random(151515)
COMP = {"A": "T", "C": "G", "G": "C", "T": "A", "N": "N"}


def rand_seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def mutate(s):
    out = []
    for b in s:
        r = rng.random()
        if r < 0.008:
            continue
        if r < 0.016:
            out.append(rng.choice("ACGT") * rng.randrange(1, 4))
        out.append(rng.choice("ACGT") if rng.random() < 0.06 else b)
    return "".join(out)


def write(path, records):
    with open(path, "w") as f:
        for name, s in records:
            f.write(">%s\n" % name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")


first = [rand_seq(n) for n in (1500, 900, 700)]
first[0] = first[0][:1000] + first[0][1000:1060].lower() + first[0][1060:]
first[1] = first[1][:400] + "N" + first[1][401:]
second = []
for j, pieces in enumerate(((0, 1), (2, 0, 1), (1,))):
    parts = []
    for k, src in enumerate(pieces):
        s = first[src]
        start = rng.randrange(0, len(s) - 450)
        piece = mutate(s[start:start + rng.randrange(250, 450)].upper())
        if (j + k) % 2 == 1:
            piece = "".join(COMP[b] for b in reversed(piece))
        parts.append(rand_seq(rng.randrange(60, 200)) + piece)
    second.append("".join(parts) + rand_seq(120))
write(sys.argv[1], [("rec1 first record, forward copies", first[0]),
                    ("plasmid_2\twith a tab", first[1]), ("contig3", first[2])])
write(sys.argv[2], [("read_A sample one", second[0]), ("read_B", second[1]),
                    ("read_C  two blanks", second[2])])
