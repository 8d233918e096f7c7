#!/usr/bin/env bash
# zelk-convert's blast6, blast7, psl and maf outputs read by Biopython (SearchIO blast-tab,
# blast-tab with comments, blat-psl; AlignIO maf), checked against zelk's own PSL read by
# blat-psl track by track, and against the FASTA letters read by SeqIO.
# usage: searchio_alignio.sh ZELK CONVERT FIRST SECOND [FIRST SECOND...]
set -u
. "$(dirname "$0")/common.sh"
biopython

check() {   # first, second, psl
    for f in blast6 blast7 psl maf; do convert_to $f "$1" "$2" "$3" "$tmp/out.$f" || return; done
    # zelk's own E-values and bit scores, beside the recomputed ones.
    local kept=${ZELK_PSL_DIR:-/nonexistent}/$(basename "$1")--$(basename "$2").d2
    if [ -f "$kept" ]; then cp "$kept" "$tmp/zelk.d2"; else "$zelk" -d 2 "$1" "$2" >"$tmp/zelk.d2" 2>/dev/null; fi
    "$py" -W ignore - "$1" "$2" "$3" "$tmp" <<'PYEOF' || fail=1
import gzip
import io
import sys
from Bio import AlignIO, SearchIO, SeqIO

first_path, second_path, psl_path, tmp = sys.argv[1:5]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def records(path):
    handle = gzip.open(path, "rt") if path.endswith(".gz") else open(path)
    with handle:
        return [(r.id, str(r.seq)) for r in SeqIO.parse(handle, "fasta")]


first, second = records(first_path), records(second_path)
first_seq, second_seq = dict(first), dict(second)


def strand(s):
    return s.fragments[0].query_strand


def hsps(text, fmt, **kw):
    return [(q, h, s) for q in SearchIO.parse(io.StringIO(text), fmt, **kw) for h in q for s in h]


# zelk's PSL: one blat-psl parse per track (the reader refuses track lines between rows).
sections, oracle = [], []
for line in open(psl_path, encoding="latin-1"):
    if line.startswith("track "):
        sections.append("")
    else:
        sections[-1] += line
for text in sections:
    oracle += [s for _, _, s in hsps(text, "blat-psl")]
rows = [l.split("\t") for l in open(psl_path, encoding="latin-1") if not l.startswith("track")]
check(len(oracle) == len(rows), "blat-psl reads every row of zelk's PSL")

# The converter's PSL: one parse for the whole file, FASTA IDs, the same HSPs.
converted = hsps(open(f"{tmp}/out.psl").read(), "blat-psl")
check(len(converted) == len(oracle), f"psl: {len(converted)} HSPs for {len(oracle)} rows")
for (q, h, s), o in zip(converted, oracle):
    where = f"psl {q.id}/{h.id}"
    check(q.id in first_seq and h.id in second_seq, where + ": FASTA IDs")
    check((s.query_range, s.hit_range, strand(s)) == (o.query_range, o.hit_range, strand(o)), where + ": ranges")
    check(s.match_num == o.match_num and s.mismatch_num == o.mismatch_num, where + ": counts")

# blast6 / blast7: the first file is the query; ranges, strand, gaps against the PSL rows.
tab6 = hsps(open(f"{tmp}/out.blast6").read(), "blast-tab")
tab7 = hsps(open(f"{tmp}/out.blast7").read(), "blast-tab", comments=True)
check(len(tab6) == len(oracle) == len(tab7), f"blast6 {len(tab6)} / blast7 {len(tab7)} HSPs for {len(oracle)} rows")
by_range = {(s.query_id, s.hit_id, s.query_range, s.hit_range): s for _, _, s in converted}
# zelk -d 2 positions: 1-based, second-file pair descending on the '-' strand.
zelk_bits = {}
for line in open(f"{tmp}/zelk.d2", encoding="latin-1"):
    if not line.startswith("#"):
        c = line.split("\t")
        q1, q2, s1, s2 = (int(x) for x in c[6:10])
        zelk_bits[((q1 - 1, q2), (min(s1, s2) - 1, max(s1, s2)))] = float(c[11])
check(len(zelk_bits) == len(oracle), "zelk -d 2 has a line per PSL row")
bits = []
for (q, h, s), (q7, h7, s7) in zip(tab6, tab7):
    where = f"blast {q.id}/{h.id} {s.query_range}"
    check((q.id, h.id, s.query_range, s.hit_range, s.evalue, s.bitscore) ==
          (q7.id, h7.id, s7.query_range, s7.hit_range, s7.evalue, s7.bitscore), where + ": blast6 = blast7")
    p = by_range.get((q.id, h.id, s.query_range, s.hit_range))
    check(p is not None, where + ": a PSL row with these ranges")
    if p is None:
        continue
    check(s.hit_strand == strand(p), where + ": strand")
    pairs = sum(f.query_span for f in p.fragments)
    q_ins = p.query_end - p.query_start - pairs
    t_ins = p.hit_end - p.hit_start - pairs
    check(s.aln_span == pairs + q_ins + t_ins, where + ": alignment length")
    check(s.mismatch_num >= p.mismatch_num, where + ": mismatches")
    identities = s.aln_span - s.mismatch_num - q_ins - t_ins
    check(abs(s.ident_pct - 100 * identities / s.aln_span) < 0.0006, where + ": identity")
    check(s.gapopen_num >= p.query_gapopen_num + p.hit_gapopen_num, where + ": gap openings")
    bits.append((s.bitscore, zelk_bits.get((s.query_range, s.hit_range))))
# The bit scores are recomputed from the blocks: they agree with zelk's, except for alignments
# that zelk grouped from pieces (its score is then the joined one), a few per cent of them.
close = [b for b, z in bits if z is not None and abs(b - z) <= max(1.0, 0.05 * z)]
check(len(close) >= 0.9 * len(oracle), f"{len(close)} of {len(oracle)} bit scores within 5% of zelk's")
# Every first-file record gets a comment block, hits or not, in file order.
blocks = list(SearchIO.parse(open(f"{tmp}/out.blast7"), "blast-tab", comments=True))
check([b.id for b in blocks] == [r for r, _ in first], "blast7: one block per first-file record")

# MAF: the first-file row on '+', the second on the line's strand; letters as in the files.
comp = str.maketrans("ACGTNacgtn", "TGCANtgcan")
mafs = list(AlignIO.parse(f"{tmp}/out.maf", "maf"))
check(len(mafs) == len(oracle), f"maf: {len(mafs)} blocks for {len(oracle)} rows")
for m, o in zip(mafs, converted):
    o = o[2]
    r1, r2 = m[0], m[1]
    where = f"maf {r1.id}/{r2.id} {r1.annotations['start']}"
    check((r1.id, r2.id) == (o.query_id, o.hit_id), where + ": ids")
    check(r1.annotations["strand"] == 1 and r2.annotations["strand"] == strand(o), where + ": strands")
    a1, a2 = r1.annotations["start"], r1.annotations["start"] + r1.annotations["size"]
    check((a1, a2) == o.query_range, where + ": first-file range")
    check(r1.annotations["srcSize"] == len(first_seq[r1.id]), where + ": first-file size")
    check(str(r1.seq).replace("-", "") == first_seq[r1.id][a1:a2], where + ": first-file letters")
    size2 = r2.annotations["srcSize"]
    b1, b2 = o.hit_range
    letters = second_seq[r2.id][b1:b2]
    if r2.annotations["strand"] == -1:
        letters = letters.translate(comp)[::-1]
        check(r2.annotations["start"] == size2 - b2, where + ": second-file start on '-'")
    else:
        check(r2.annotations["start"] == b1, where + ": second-file start")
    check(str(r2.seq).replace("-", "") == letters, where + ": second-file letters")
    check(len(r1.seq) == len(r2.seq), where + ": row lengths")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PYEOF
}

each_pair check
exit $fail
