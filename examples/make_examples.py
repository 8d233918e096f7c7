#!/usr/bin/env python3
"""Writes the two bundled example inputs (fixed seed, so the files never change).

first.fa: one random 4 kb record. second.fa: two records holding a mutated copy of
first.fa[500:2500] (about 10% substitutions, a few short indels) and the reverse
complement of first.fa[3000:3800], each inside random flanks.
"""
import random

rng = random.Random(20261223)
BASES = "ACGT"
COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}


def rand_seq(n):
    return "".join(rng.choice(BASES) for _ in range(n))


def mutate(seq, sub_rate, indel_every):
    out = []
    for i, b in enumerate(seq):
        if i and i % indel_every == 0:
            if rng.random() < 0.5:
                continue  # deletion of one base
            out.append(rng.choice(BASES))  # insertion before this base
        out.append(rng.choice([c for c in BASES if c != b]) if rng.random() < sub_rate else b)
    return "".join(out)


def write(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(">" + name + "\n")
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")


first = rand_seq(4000)
copy = mutate(first[500:2500], 0.10, 400)
revcomp = "".join(COMP[b] for b in reversed(first[3000:3800]))
write("first.fa", [("chrA example reference", first)])
write("second.fa", [("contig1 mutated copy", rand_seq(300) + copy + rand_seq(300)),
                    ("contig2 reverse strand copy", rand_seq(200) + revcomp + rand_seq(200))])
