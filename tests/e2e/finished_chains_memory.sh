#!/usr/bin/env bash
# Chains that finish behind long-lived ones are extended and freed at once, not kept until the
# end of the record. 64 tandem copies of a 25 kbp unit on each side, each copy with 1% of its
# own substitutions: the chains along the copies' diagonals live through the whole record, and
# millions of short chains end behind them. One thread under an address-space limit (ulimit -v)
# well below what keeping those chains took, with the output of an unlimited run on three
# threads. One malloc arena, so that the limit measures what is kept.
# usage: finished_chains_memory.sh <zelk> [sanitizers]   (77: skipped under sanitizers, which
# need a huge address space)
set -u
. "$(dirname "$0")/script_setup.sh" "$@"
skip_under_sanitizers
# copies FILE SEED: the unit (always the same) 64 times, each copy mutated with SEED.
copies() {
    python3 - "$@" <<'PY'
import random, sys
path, seed = sys.argv[1], int(sys.argv[2])
unit_len, k = 25000, 64
rng = random.Random(7)
unit = [rng.choice("ACGT") for _ in range(unit_len)]
rng = random.Random(seed)
body = []
for _ in range(k):
    s = list(unit)
    for i in rng.sample(range(unit_len), unit_len // 100):
        s[i] = rng.choice("ACGT".replace(s[i], ""))
    body.append("".join(s))
body = "".join(body)
with open(path, "w") as f:
    f.write(">copies\n" + "\n".join(body[i:i + 60] for i in range(0, len(body), 60)) + "\n")
PY
}
copies "$tmp/a.fa" 1
copies "$tmp/b.fa" 2
"$bin" --threads 3 -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/ref" 2>/dev/null || { echo "unlimited run failed"; exit 1; }
[ "$(grep -vc '^#' "$tmp/ref")" -ge 100 ] || { echo "unlimited run found too few alignments"; exit 1; }
limit=240000
(ulimit -v $limit && MALLOC_ARENA_MAX=1 exec "$bin" --threads 1 -d 3 "$tmp/a.fa" "$tmp/b.fa") >"$tmp/out" 2>"$tmp/err"
status=$?
[ $status -eq 0 ] || { echo "under ulimit -v $limit: status $status"; exit 1; }
grep -aq 'Error' "$tmp/err" && { echo "under ulimit -v $limit:"; grep -a 'Error' "$tmp/err" | head -3; exit 1; }
cmp -s "$tmp/out" "$tmp/ref" || { echo "under ulimit -v $limit: a different output than on three threads"; exit 1; }
echo "64 tandem copies on one thread under ulimit -v $limit: same output as three threads unlimited"
