#!/usr/bin/env bash
# Every record of the first file is a run of its own, on new worker threads; what those runs
# need must not pile up. 300 short records against a small second file must finish under an
# address-space limit (ulimit -v) far below what a few MiB kept per record would take, with
# the output of an unlimited run. Two threads, as the limit is set for: every further thread
# reserves address space of its own (its stack, its malloc arena, its DP rows).
# usage: many_records_memory.sh <zelk> [sanitizers]   (77: skipped under sanitizers, which
# need a huge address space)
set -u
bin=$1
sanitize=${2:-}
[ -n "$sanitize" ] && { echo "skipped under sanitizers ($sanitize)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/a.fa" "$tmp/b.fa" <<'PY'
import random, sys
rng = random.Random(5)
second = "".join(rng.choice("ACGT") for _ in range(20000))
with open(sys.argv[2], "w") as f:
    f.write(">b\n" + "\n".join(second[i:i + 60] for i in range(0, len(second), 60)) + "\n")
with open(sys.argv[1], "w") as f:
    for k in range(300):
        at = rng.randrange(len(second) - 80)
        f.write(f">r{k}\n{second[at:at + 80]}\n")
PY
"$bin" --threads 2 -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/ref" 2>/dev/null || { echo "unlimited run failed"; exit 1; }
[ "$(grep -vc '^#' "$tmp/ref")" -ge 300 ] || { echo "unlimited run found too few alignments"; exit 1; }
limit=600000
(ulimit -v $limit && exec "$bin" --threads 2 -d 3 "$tmp/a.fa" "$tmp/b.fa") >"$tmp/out" 2>"$tmp/err"
status=$?
[ $status -eq 0 ] || { echo "under ulimit -v $limit: status $status"; grep -a 'Error' "$tmp/err" | head -3; exit 1; }
cmp -s "$tmp/out" "$tmp/ref" || { echo "under ulimit -v $limit: a different output"; exit 1; }
echo "300 records under ulimit -v $limit: same output as unlimited"
