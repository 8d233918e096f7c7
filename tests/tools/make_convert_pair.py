#!/usr/bin/env python3
"""Writes the converter fixtures convert_first.fa and convert_second.fa (fixed seed).

usage: make_convert_pair.py OUT_FIRST OUT_SECOND
Three first-file records and three second-file records whose headers carry descriptions
(blanks, a tab), with mutated copies (substitutions, short indels, an N, a lowercase run) of
first-file pieces on both strands, so that every record pair kind and both strands occur.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_pair  # noqa: E402  (rand_seq, mutate and write, with its generator)
from make_pair import rand_seq, mutate, write  # noqa: E402

make_pair.rng.seed(151515)
rng = make_pair.rng
COMP = {"A": "T", "C": "G", "G": "C", "T": "A", "N": "N"}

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
