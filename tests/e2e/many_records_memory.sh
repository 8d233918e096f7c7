#!/usr/bin/env bash
# Every record of the first file is a run of its own, on new worker threads; what those runs
# need must not pile up. 300 short records against a small second file must finish under an
# address-space limit (ulimit -v) far below what a few MiB kept per record would take, with
# the output of an unlimited run. Two threads, as the limit is set for: every further thread
# reserves address space of its own (its stack, its malloc arena, its DP rows).
# usage: many_records_memory.sh <zelk> [sanitizers]   (77: skipped under sanitizers, which
# need a huge address space)
set -u
. "$(dirname "$0")/script_setup.sh" "$@"
skip_under_sanitizers
# records FIRST SECOND SEED SECOND_LEN COUNT RECORD_LEN: a random second file of one record and
# COUNT records cut from it as the first file.
records() {
    python3 - "$@" <<'PY'
import random, sys
first, second_path, seed, length, count, size = sys.argv[1:3] + [int(x) for x in sys.argv[3:]]
rng = random.Random(seed)
second = "".join(rng.choice("ACGT") for _ in range(length))
with open(second_path, "w") as f:
    f.write(">s\n" + "\n".join(second[i:i + 60] for i in range(0, len(second), 60)) + "\n")
with open(first, "w") as f:
    for k in range(count):
        at = rng.randrange(len(second) - size)
        f.write(f">r{k}\n{second[at:at + size]}\n")
PY
}
records "$tmp/a.fa" "$tmp/b.fa" 5 20000 300 80
"$bin" --threads 2 -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/ref" 2>/dev/null || { echo "unlimited run failed"; exit 1; }
[ "$(grep -vc '^#' "$tmp/ref")" -ge 300 ] || { echo "unlimited run found too few alignments"; exit 1; }
limit=600000
(ulimit -v $limit && exec "$bin" --threads 2 -d 3 "$tmp/a.fa" "$tmp/b.fa") >"$tmp/out" 2>"$tmp/err"
status=$?
[ $status -eq 0 ] || { echo "under ulimit -v $limit: status $status"; grep -a 'Error' "$tmp/err" | head -3; exit 1; }
cmp -s "$tmp/out" "$tmp/ref" || { echo "under ulimit -v $limit: a different output"; exit 1; }
echo "300 records under ulimit -v 600000: same output as unlimited"

# The same with the scan of a longer second file, which many threads may cut into pieces: the
# record count must not multiply what the pieces keep. Two malloc arenas, so that the limit
# measures what is kept rather than the address space the threads reserve.
records "$tmp/c.fa" "$tmp/d.fa" 6 600000 120 150
"$bin" --threads 1 -d 3 "$tmp/c.fa" "$tmp/d.fa" >"$tmp/ref2" 2>/dev/null || { echo "one-thread run failed"; exit 1; }
limit=1500000
(ulimit -v $limit && MALLOC_ARENA_MAX=2 exec "$bin" --threads 8 -d 3 "$tmp/c.fa" "$tmp/d.fa") >"$tmp/out2" 2>"$tmp/err2"
status=$?
[ $status -eq 0 ] || { echo "8 threads under ulimit -v $limit: status $status"; grep -a 'Error' "$tmp/err2" | head -3; exit 1; }
cmp -s "$tmp/out2" "$tmp/ref2" || { echo "8 threads under ulimit -v $limit: a different output"; exit 1; }
echo "120 records against 600 kbp on 8 threads under ulimit -v $limit: same output as one thread"
