#!/usr/bin/env python3
"""Many-record inputs for bench/many_records.sh, the same bytes on every run (fixed seeds).

  make_records.py short GENOME N OUT             N records of 50 bp from GENOME, 5% substitutions
  make_records.py cut GENOME LO HI OUT           GENOME's records joined and cut into LO..HI bp pieces
  make_records.py sample GENOME N LO HI OUT      N records of LO..HI bp from GENOME, 2% substitutions
  make_records.py head FASTA N OUT               the first N records of FASTA
"""
import random
import sys


def read(path):
    records, body = [], None
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                if body is not None:
                    records.append("".join(body).upper())
                body = []
            elif body is not None:
                body.append(line.strip())
    if body is not None:
        records.append("".join(body).upper())
    return records


def mutate(s, rng, rate):
    s = bytearray(s, "ascii")
    for i in range(len(s)):
        if rng.random() < rate:
            s[i] = ord(rng.choice("ACGT"))
    return s.decode()


def write(path, seqs, prefix):
    with open(path, "w") as f:
        for k, s in enumerate(seqs):
            f.write(">%s%d\n" % (prefix, k))
            for i in range(0, len(s), 80):
                f.write(s[i:i + 80] + "\n")


def main(argv):
    rng = random.Random(7)
    mode = argv[1]
    if mode == "short":
        genome, n = read(argv[2])[0], int(argv[3])
        seqs = []
        for _ in range(n):
            p = rng.randrange(len(genome) - 50)
            seqs.append(mutate(genome[p:p + 50], rng, 0.05))
        write(argv[4], seqs, "r")
    elif mode == "cut":
        genome, lo, hi = "".join(read(argv[2])), int(argv[3]), int(argv[4])
        seqs, p = [], 0
        while p < len(genome):
            n = rng.randint(lo, hi)
            seqs.append(genome[p:p + n])
            p += n
        write(argv[5], seqs, "c")
    elif mode == "sample":
        genome, n, lo, hi = "".join(read(argv[2])), int(argv[3]), int(argv[4]), int(argv[5])
        seqs = []
        for _ in range(n):
            m = rng.randint(lo, hi)
            p = rng.randrange(len(genome) - m)
            seqs.append(mutate(genome[p:p + m], rng, 0.02))
        write(argv[6], seqs, "s")
    elif mode == "head":
        write(argv[4], read(argv[2])[:int(argv[3])], "s")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
