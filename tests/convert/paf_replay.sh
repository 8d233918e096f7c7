#!/usr/bin/env bash
# PAF from zelk-convert, which no Debian package reads: each cg:Z CIGAR is replayed against
# the two FASTA records (read here on their own), and the matches, NM, the block length and
# both ranges are recounted; identical pairs must also be the PSL's matches less its N pairs.
# usage: paf_replay.sh ZELK CONVERT FIRST SECOND [FIRST SECOND...]
set -u
. "$(dirname "$0")/common.sh"

check() {   # first, second, psl
    convert_to paf "$1" "$2" "$3" "$tmp/out.paf" || return
    python3 - "$1" "$2" "$3" "$tmp/out.paf" <<'PYEOF' || fail=1
import gzip
import re
import sys

first_path, second_path, psl_path, paf_path = sys.argv[1:5]


def fasta(path):
    """ID (first word of the header) -> letters, upper case, U as T."""
    opener = gzip.open if open(path, "rb").read(2) == b"\x1f\x8b" else open
    seqs, name = {}, None
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith(">"):
                name = line[1:].split()[0]
                seqs[name] = []
            elif name is not None:
                seqs[name].append(re.sub("[^A-Za-z]", "", line))
    return {k: "".join(v).upper().replace("U", "T") for k, v in seqs.items()}


first, second = fasta(first_path), fasta(second_path)
comp = str.maketrans("ACGTRYKMBVDHN", "TGCAYRMKVBHDN")
psl = [l.rstrip("\n").split("\t") for l in open(psl_path, encoding="latin-1") if not l.startswith("track")]
failures = []
rows = [l.rstrip("\n").split("\t") for l in open(paf_path)]
if len(rows) != len(psl):
    failures.append(f"{len(rows)} PAF lines for {len(psl)} PSL rows")
for row, p in zip(rows, psl):
    qname, qlen, qs, qe, strand, tname, tlen, ts, te, nmatch, alen, mapq = row[:12]
    tags = dict(t.split(":", 2)[0::2] for t in row[12:])
    where = f"{qname}:{qs}-{qe} {strand} {tname}:{ts}-{te}"
    qs, qe, ts, te = int(qs), int(qe), int(ts), int(te)
    if (int(qlen), int(tlen)) != (len(second[qname]), len(first[tname])):
        failures.append(where + ": record lengths")
    t = first[tname][ts:te]
    q = second[qname][qs:qe]
    if strand == "-":
        q = q.translate(comp)[::-1]
    i = j = matches = mismatches = gaps = columns = 0
    for n, op in re.findall(r"(\d+)([MID])", tags["cg"]):
        n = int(n)
        columns += n
        if op == "M":
            for a, b in zip(t[i:i + n], q[j:j + n]):
                if a == b and a != "N":
                    matches += 1
                else:
                    mismatches += 1
            i += n
            j += n
        elif op == "D":
            i += n
            gaps += n
        else:
            j += n
            gaps += n
    if "".join(re.findall(r"\d+[MID]", tags["cg"])) != tags["cg"]:
        failures.append(where + ": CIGAR holds other operations")
    if (i, j) != (len(t), len(q)):
        failures.append(where + f": CIGAR covers {i}/{j} letters of {len(t)}/{len(q)}")
    if matches != int(nmatch):
        failures.append(where + f": {matches} identical pairs, column 10 says {nmatch}")
    if columns != int(alen):
        failures.append(where + f": {columns} columns, column 11 says {alen}")
    if mismatches + gaps != int(tags["NM"]):
        failures.append(where + f": NM {tags['NM']}, recounted {mismatches + gaps}")
    # zelk counts an N pair as identical; the outputs do not.
    if (ts, te, qs, qe, strand) != (int(p[11]), int(p[12]), int(p[15]), int(p[16]), p[8]):
        failures.append(where + ": ranges differ from the PSL row")
    if int(p[0]) < matches or int(p[0]) - matches > int(p[3]):
        failures.append(where + f": PSL matches {p[0]} (nCount {p[3]}) against {matches}")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PYEOF
}

each_pair check
exit $fail
