#!/usr/bin/env python3
"""Writes small genomes of known relations (fixed seed) for the workflow and dot-plot tests.

usage: make_genomes.py DIR [extra]
DIR gets alpha.fa (two records, 24 kb and 12 kb), copy.fa.gz (alpha under other names),
mutated.fasta (alpha with about 5% substitutions and a few short indels), inverted.fna
(alpha with the INVERSION range of its first record reverse-complemented in place) and
unrelated.fa (one random 20 kb record). With 'extra' it writes only partial.fa: the first
10 kb of alpha's first record, the genome added on a rerun.
"""
import gzip
import random
import sys

INVERSION = (9000, 15000)  # 0-based, end exclusive, in alpha's first record
COMP = str.maketrans("ACGT", "TGCA")


def rand_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def mutate(rng, s):
    out = []
    for b in s:
        r = rng.random()
        if r < 0.0005:
            continue                      # deletion
        if r < 0.001:
            out.append(rng.choice("ACGT"))  # insertion
        out.append(rng.choice([c for c in "ACGT" if c != b]) if rng.random() < 0.05 else b)
    return "".join(out)


def fasta(records):
    return "".join(">%s\n%s" % (name, "".join(s[i:i + 60] + "\n" for i in range(0, len(s), 60)))
                   for name, s in records)


def main_into(out, extra=False):
    rng = random.Random(16016)
    alpha = [rand_seq(rng, 24000), rand_seq(rng, 12000)]
    unrelated = rand_seq(rng, 20000)
    if extra:
        with open(f"{out}/partial.fa", "w") as f:
            f.write(fasta([("partial_1 first 10 kb of alpha_1", alpha[0][:10000])]))
        return
    a, b = INVERSION
    inverted = alpha[0][:a] + alpha[0][a:b].translate(COMP)[::-1] + alpha[0][b:]
    with open(f"{out}/alpha.fa", "w") as f:
        f.write(fasta([("alpha_1 chromosome", alpha[0]), ("alpha_2 plasmid", alpha[1])]))
    with gzip.open(f"{out}/copy.fa.gz", "wt") as f:
        f.write(fasta([("copy_1", alpha[0]), ("copy_2", alpha[1])]))
    with open(f"{out}/mutated.fasta", "w") as f:
        f.write(fasta([("mutated_1", mutate(rng, alpha[0])), ("mutated_2", mutate(rng, alpha[1]))]))
    with open(f"{out}/inverted.fna", "w") as f:
        f.write(fasta([("inverted_1 with an inversion", inverted), ("inverted_2", alpha[1])]))
    with open(f"{out}/unrelated.fa", "w") as f:
        f.write(fasta([("unrelated_1", unrelated)]))


if __name__ == "__main__":
    main_into(sys.argv[1], len(sys.argv) > 2 and sys.argv[2] == "extra")
