#!/usr/bin/env python3
"""Writes a pair of large multi-record FASTA files made from the genomes in bench/data/.

usage: make_large_pair.py OUT_FIRST OUT_SECOND [target_bp] [seed]
Each file holds about target_bp letters (default 100,000,000): rounds of four genomes (one
strain of each species). Round r first maps the letters through its own permutation of ACGT,
so that the rounds stand for unrelated genomes of the same composition (a copy of round r
aligns only with round r, and the work grows with the size, not with its square); then each
file gets its own copy with its own mutations (about 1% substitutions and 0.2% short indels).
The first file joins its copies into two records; the second cuts them into pieces of 0.5 to
2 Mbp, turns about a third of them onto the reverse strand and shuffles them, so both strands
and many record pairs take part. Fixed seeds: the same inputs give the same files.
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GENOMES = ["ecoli_mg1655", "saureus_col", "hpylori_g27", "klebsiella_mgh78578"]
# Round r reads ACGT as PERMUTATIONS[r % 8]; the complement (TGCA) is left out, since it would
# make a round a plain strand swap of another.
PERMUTATIONS = [b"ACGT", b"CGTA", b"GTAC", b"CATG", b"GATC", b"TACG", b"ATGC", b"CTAG"]
COMPLEMENT = bytes.maketrans(b"ACGTRYKMBDHVNacgtrykmbdhvn", b"TGCAYRMKVHDBNtgcayrmkvhdbn")


def read_genome(path):
    seq = []
    with open(path, "rb") as f:
        for line in f:
            if not line.startswith(b">"):
                seq.append(line.strip())
    return b"".join(seq).upper()


def mutate(seq, rng):
    # One event every ~80 letters: cheap in pure Python, since the copy is made of slices.
    out, pos, n = [], 0, len(seq)
    while True:
        step = int(rng.expovariate(1 / 80.0)) + 1
        if pos + step >= n:
            out.append(seq[pos:])
            return b"".join(out)
        out.append(seq[pos:pos + step])
        pos += step
        r = rng.random()
        if r < 0.84:
            out.append(rng.choice((b"A", b"C", b"G", b"T")))
            pos += 1
        elif r < 0.92:
            out.append(bytes(rng.choice(b"ACGT") for _ in range(rng.randint(1, 3))))
        else:
            pos += rng.randint(1, 3)


def write_fasta(path, records):
    with open(path, "wb") as f:
        for name, seq in records:
            f.write(b">" + name.encode() + b"\n")
            for i in range(0, len(seq), 70):
                f.write(seq[i:i + 70] + b"\n")


def rounds(genomes, target, rng):
    """Mutated copies of the genomes, round after round, cut to target letters in all."""
    total, r = 0, 0
    while total < target:
        for name, seq in genomes:
            if total >= target:
                break
            renamed = seq.translate(bytes.maketrans(b"ACGT", PERMUTATIONS[r % len(PERMUTATIONS)]))
            copy = mutate(renamed, rng)[:target - total]
            total += len(copy)
            yield f"{name}_copy{r}", copy
        r += 1


def main():
    out_first, out_second = sys.argv[1], sys.argv[2]
    target = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000_000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 2024
    genomes = [(g, read_genome(os.path.join(HERE, "data", g + ".fa"))) for g in GENOMES]

    copies = [seq for _, seq in rounds(genomes, target, random.Random(seed))]
    half = (len(copies) + 1) // 2
    write_fasta(out_first, [("first_part1", b"".join(copies[:half])),
                            ("first_part2", b"".join(copies[half:]))])

    rng = random.Random(seed + 1)
    pieces = []
    for name, seq in rounds(genomes, target, rng):
        pos = 0
        while pos < len(seq):
            size = rng.randint(500_000, 2_000_000)
            piece = seq[pos:pos + size]
            strand = "+"
            if rng.random() < 0.33:
                piece, strand = piece.translate(COMPLEMENT)[::-1], "-"
            pieces.append((f"{name}_{pos}_{strand}", piece))
            pos += size
    rng.shuffle(pieces)
    write_fasta(out_second, pieces)


if __name__ == "__main__":
    main()
