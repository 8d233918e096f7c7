#!/usr/bin/env bash
# Reads the PSL (-d 5) and tabular (-d 2) output with Biopython's Bio.SearchIO and checks
# that the parser sees the alignments the two layouts describe, and that both layouts agree.
# Run from tests/data with the binary as argument; exit 77 (skipped) without Biopython.
set -u
bin=$1
py=""
for p in python3 /usr/bin/python3; do
    if command -v "$p" >/dev/null 2>&1 && "$p" -c "import Bio.SearchIO" >/dev/null 2>&1; then
        py=$p
        break
    fi
done
[ -n "$py" ] || { echo "Bio.SearchIO not available: skipped"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" -d 5 planted_first.fa planted_second.fa >"$tmp/planted.psl" 2>/dev/null || exit 1
"$bin" -d 2 planted_first.fa planted_second.fa >"$tmp/planted.tab" 2>/dev/null || exit 1
"$bin" -s 0 -d 5 two_chunks_first.fa alternating_second.fa >"$tmp/alternating.psl" 2>/dev/null || exit 1

exec "$py" -W ignore - "$tmp" <<'PYEOF'
import io
import sys
from Bio import SearchIO

tmp = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def sections(path):
    """(track name, rows text) per track line. The PSL reader skips a header before the
    first row but refuses a track line between rows, so each track is parsed on its own."""
    out = []
    for line in open(path):
        if line.startswith("track "):
            out.append([line.split('"')[1], ""])
        else:
            out[-1][1] += line
    return out


def hsps(text, fmt):
    return [(q, h, s) for q in SearchIO.parse(io.StringIO(text), fmt) for h in q for s in h]


# PSL: every row is one HSP with the row's ranges, strand and blocks.
rows = []
for name, text in sections(f"{tmp}/planted.psl"):
    parsed = hsps(text, "blat-psl")
    lines = [l.split("\t") for l in text.splitlines()]
    check(len(parsed) == len(lines), f"{name}: {len(parsed)} HSPs for {len(lines)} rows")
    for (q, h, s), cols in zip(parsed, lines):
        rows.append(cols)
        check(q.id == name == cols[9], f"query id {q.id} under track {name}")
        check(h.id == cols[13], f"hit id {h.id}")
        check(q.seq_len == int(cols[10]) and h.seq_len == int(cols[14]), "sequence sizes")
        check(s.match_num == int(cols[0]) and s.mismatch_num == int(cols[1]), "match counts")
        strand = 1 if cols[8] == "+" else -1
        check(set(s.query_strand_all) == {strand}, f"strand of {cols[11]}-{cols[12]}")
        check((s.query_start, s.query_end) == (int(cols[11]), int(cols[12])), "query range")
        check((s.hit_start, s.hit_end) == (int(cols[15]), int(cols[16])), "hit range")
        sizes = [int(x) for x in cols[18].rstrip(",").split(",")]
        check(len(s.fragments) == int(cols[17]) == len(sizes), "block count")
        check(sum(f.query_span for f in s.fragments) == sum(sizes), "block sizes")
        check(s.query_gapopen_num == int(cols[4]) and s.hit_gapopen_num == int(cols[6]), "inserts")
check(len(rows) == 4, f"{len(rows)} planted alignments in the PSL output")

# Tabular: the 12 columns after the "# Fields:" header, in the same order as the PSL rows.
tab = "".join(l for l in open(f"{tmp}/planted.tab") if not l.startswith("#"))
parsed = hsps(tab, "blast-tab")
check(len(parsed) == len(rows), f"{len(parsed)} tabular HSPs for {len(rows)} PSL rows")
for (q, h, s), cols in zip(parsed, rows):
    where = f"tabular {q.id}/{h.id} {s.query_start}-{s.query_end}"
    check(q.id == cols[9] and h.id == cols[13], where + ": ids")
    check((s.query_start, s.query_end) == (int(cols[11]), int(cols[12])), where + ": query range")
    check((s.hit_start, s.hit_end) == (int(cols[15]), int(cols[16])), where + ": hit range")
    check(s.hit_strand == (1 if cols[8] == "+" else -1), where + ": strand")
    check(s.mismatch_num == int(cols[1]), where + ": mismatches")
    check(s.gapopen_num == int(cols[4]) + int(cols[6]), where + ": gap openings")
    pairs = int(cols[0]) + int(cols[1])
    indels = int(cols[5]) + int(cols[7])
    check(s.aln_span == pairs + indels, where + ": alignment length")
    identity = 100 - 100 * 2 * (int(cols[1]) + indels) / (2 * pairs + 2 * indels)
    check(abs(s.ident_pct - identity) < 0.006, where + f": identity {s.ident_pct}")
    check(s.evalue < 1e-20 and s.bitscore > 100, where + ": scores")

# Two first-file chunks alternating: a track line before each row, each naming its query.
names = []
for name, text in sections(f"{tmp}/alternating.psl"):
    parsed = hsps(text, "blat-psl")
    check(len(parsed) == 1 and parsed[0][0].id == name, f"alternating track {name}")
    names.append(name)
check(names == ["chunkA", "chunkB", "chunkA", "chunkB"], f"track order {names}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PYEOF
