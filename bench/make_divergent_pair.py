#!/usr/bin/env python3
"""Writes a simulated divergent pair with its true alignment, for measuring sensitivity.

usage: make_divergent_pair.py OUT_FIRST OUT_SECOND OUT_TRUTH [length] [identity] [indel]
                              [gap_extend] [seed]
The first file is one random record of `length` letters (default 300,000, uniform ACGT). The
second is a copy written event by event: at each step an indel event comes with probability `indel` (default
0.08; half of them drop letters of the first sequence, half insert random letters into the
second; its length is geometric, each further letter with probability `gap_extend`, default
0.5, so 2 on average), and otherwise a column pairs
a letter of each side, equal with probability `identity` (default 0.75) and a random other
letter otherwise. OUT_TRUTH lists the true aligned pairs as runs, one per line:
"first_start second_start length" (0-based, both forward), so that a tool's alignments can be
scored by the share of those pairs they contain (sensitivity.py). Fixed seed: same files.
"""
import random
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    first_out, second_out, truth_out = sys.argv[1:4]
    length = int(sys.argv[4]) if len(sys.argv) > 4 else 300_000
    identity = float(sys.argv[5]) if len(sys.argv) > 5 else 0.75
    indel = float(sys.argv[6]) if len(sys.argv) > 6 else 0.08
    gap_extend = float(sys.argv[7]) if len(sys.argv) > 7 else 0.5
    rng = random.Random(int(sys.argv[8]) if len(sys.argv) > 8 else 75)

    first = "".join(rng.choice("ACGT") for _ in range(length))
    second, runs = [], []
    i = 0
    run_i = run_j = run_n = 0
    while i < length:
        if rng.random() < indel:
            if run_n:
                runs.append((run_i, run_j, run_n))
                run_n = 0
            size = 1
            while rng.random() < gap_extend:
                size += 1
            if rng.random() < 0.5:
                i += size                           # deletion from the second
            else:
                second.extend(rng.choice("ACGT") for _ in range(size))   # insertion
            continue
        if run_n == 0:
            run_i, run_j = i, len(second)
        a = first[i]
        second.append(a if rng.random() < identity else rng.choice([b for b in "ACGT" if b != a]))
        run_n += 1
        i += 1
    if run_n:
        runs.append((run_i, run_j, run_n))

    def write(path, name, seq):
        with open(path, "w") as f:
            f.write(f">{name}\n")
            for k in range(0, len(seq), 60):
                f.write(seq[k:k + 60] + "\n")

    write(first_out, "sim_first", first)
    write(second_out, "sim_second", "".join(second))
    with open(truth_out, "w") as f:
        for r in runs:
            f.write("%d %d %d\n" % r)


if __name__ == "__main__":
    main()
