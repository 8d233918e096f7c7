"""One row of the summary table from the PSL of one pair (zelk -d 5: the first file is PSL's
query, the second its target; qStart/qEnd lie on the first file's forward strand)."""

import bisect

COLUMNS = ("first", "second", "first_length", "second_length", "alignments",
           "first_aligned", "second_aligned", "first_fraction", "second_fraction",
           "identity", "identity_all", "inversions", "inverted_length", "evalue_cut")


def read_psl(path):
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("track") or not line.strip():
                continue
            f_ = line.rstrip("\n").split("\t")
            yield {"matches": int(f_[0]), "mismatches": int(f_[1]),
                   "gaps": int(f_[5]) + int(f_[7]), "reverse": f_[8] == "-",
                   "first": (f_[9], int(f_[10])), "f0": int(f_[11]), "f1": int(f_[12]),
                   "second": (f_[13], int(f_[14])), "s0": int(f_[15]), "s1": int(f_[16])}


def union_length(intervals):
    """Letters covered by (record, start, end) intervals; overlaps count once."""
    total, last = 0, None
    for record, start, end in sorted(intervals):
        if last is None or record != last[0] or start > last[2]:
            if last is not None:
                total += last[2] - last[1]
            last = [record, start, end]
        else:
            last[2] = max(last[2], end)
    return total + (last[2] - last[1] if last else 0)


def claim(starts, ends, start, end):
    """Takes [start, end) into the disjoint sorted intervals (starts[k], ends[k]) and returns
    the parts of it that were free before."""
    i = bisect.bisect_right(ends, start)
    free, pos, j = [], start, i
    while j < len(starts) and starts[j] < end:
        if starts[j] > pos:
            free.append((pos, starts[j]))
        pos = max(pos, ends[j])
        j += 1
    if pos < end:
        free.append((pos, end))
    if i < j:
        start, end = min(start, starts[i]), max(end, ends[j - 1])
    starts[i:j], ends[i:j] = [start], [end]
    return free


def best_pieces(alignments):
    """Gives every aligned first-file letter to the alignment with the most identical pairs
    that covers it: (alignment, start, end) pieces. Repeat copies and weak paralogous hits
    then count only where nothing better aligns."""
    taken, pieces = {}, []
    for a in sorted(alignments, key=lambda a: (-a["matches"], a["first"], a["f0"], a["second"], a["s0"])):
        starts, ends = taken.setdefault(a["first"], ([], []))
        pieces += [(a, s, e) for s, e in claim(starts, ends, a["f0"], a["f1"])]
    return pieces


def identity(a):
    columns = a["matches"] + a["mismatches"] + a["gaps"]
    return a["matches"] / columns if columns else 0.0


def inversions(alignments, pieces, min_length):
    """Runs of first-file letters whose best alignment lies on the other strand than the main
    orientation of its record pair (the strand with more identical pairs between that
    first-file record and that second-file record), at least min_length letters long."""
    weight = {}
    for a in alignments:
        weight.setdefault((a["first"], a["second"]), [0, 0])[a["reverse"]] += a["matches"]
    against = sorted((a["first"], a["second"], s, e) for a, s, e in pieces
                     if a["reverse"] != (weight[(a["first"], a["second"])][1]
                                         > weight[(a["first"], a["second"])][0]))
    runs, last = [], None
    for first, second, start, end in against:
        if last is not None and (first, second) == last[:2] and start <= last[3]:
            last[3] = max(last[3], end)
        else:
            last = [first, second, start, end]
            runs.append(last)
    long_runs = [r[3] - r[2] for r in runs if r[3] - r[2] >= min_length]
    return len(long_runs), sum(long_runs)


def summarize(psl, first, second, first_length, second_length, min_inversion, evalue):
    alignments = list(read_psl(psl))
    matches = sum(a["matches"] for a in alignments)
    columns = sum(a["matches"] + a["mismatches"] + a["gaps"] for a in alignments)
    first_aligned = union_length((a["first"], a["f0"], a["f1"]) for a in alignments)
    second_aligned = union_length((a["second"], a["s0"], a["s1"]) for a in alignments)
    pieces = best_pieces(alignments)
    best = sum((e - s) * identity(a) for a, s, e in pieces)
    count, length = inversions(alignments, pieces, min_inversion)
    return (first, second, first_length, second_length, len(alignments),
            first_aligned, second_aligned,
            f"{first_aligned / first_length:.4f}", f"{second_aligned / second_length:.4f}",
            f"{100.0 * best / first_aligned:.2f}" if first_aligned else "NA",
            f"{100.0 * matches / columns:.2f}" if columns else "NA", count, length, evalue)


if __name__ == "__main__" and "snakemake" in globals():
    sm = snakemake  # noqa: F821 (given by Snakemake's script directive)
    row = summarize(sm.input.psl, sm.wildcards.first, sm.wildcards.second,
                    sm.params.first_length, sm.params.second_length,
                    sm.params.inversion_min_length, sm.params.evalue)
    with open(sm.output[0], "w") as out:
        out.write("\t".join(COLUMNS) + "\n" + "\t".join(str(v) for v in row) + "\n")
