"""One row of the summary table from the PSL of one pair (zelk -d 5: the first file is PSL's
query, the second its target; qStart/qEnd lie on the first file's forward strand)."""

COLUMNS = ("first", "second", "first_length", "second_length", "alignments",
           "first_aligned", "second_aligned", "first_fraction", "second_fraction",
           "identity", "inversions", "inverted_length", "evalue_cut")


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


def inversions(alignments, min_length):
    """Reverse-strand stretches against the main orientation of their record pair (the strand
    with more identical pairs), at least min_length first-file letters long; overlapping or
    adjacent stretches on the first file are one inversion."""
    weight = {}
    for a in alignments:
        key = (a["first"], a["second"])
        strands = weight.setdefault(key, [0, 0])
        strands[a["reverse"]] += a["matches"]
    stretches = sorted((a["first"], a["second"], a["f0"], a["f1"]) for a in alignments
                       if a["f1"] - a["f0"] >= min_length
                       and a["reverse"] != (weight[(a["first"], a["second"])][1]
                                            > weight[(a["first"], a["second"])][0]))
    count, length, last = 0, 0, None
    for first, second, start, end in stretches:
        if last is None or (first, second) != last[:2] or start > last[3]:
            if last is not None:
                length += last[3] - last[2]
            count += 1
            last = [first, second, start, end]
        else:
            last[3] = max(last[3], end)
    return count, length + (last[3] - last[2] if last else 0)


def summarize(psl, first, second, first_length, second_length, min_inversion, evalue):
    alignments = list(read_psl(psl))
    matches = sum(a["matches"] for a in alignments)
    columns = sum(a["matches"] + a["mismatches"] + a["gaps"] for a in alignments)
    first_aligned = union_length((a["first"], a["f0"], a["f1"]) for a in alignments)
    second_aligned = union_length((a["second"], a["s0"], a["s1"]) for a in alignments)
    count, length = inversions(alignments, min_inversion)
    return (first, second, first_length, second_length, len(alignments),
            first_aligned, second_aligned,
            f"{first_aligned / first_length:.4f}", f"{second_aligned / second_length:.4f}",
            f"{100.0 * matches / columns:.2f}" if columns else "NA", count, length, evalue)


if __name__ == "__main__" and "snakemake" in globals():
    sm = snakemake  # noqa: F821 (given by Snakemake's script directive)
    row = summarize(sm.input.psl, sm.wildcards.first, sm.wildcards.second,
                    sm.params.first_length, sm.params.second_length,
                    sm.params.inversion_min_length, sm.params.evalue)
    with open(sm.output[0], "w") as out:
        out.write("\t".join(COLUMNS) + "\n" + "\t".join(str(v) for v in row) + "\n")
