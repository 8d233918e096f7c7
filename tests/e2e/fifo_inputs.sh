#!/usr/bin/env bash
# Named pipes fed by a fast writer, as first and as second file, many times: every run must
# read the whole stream and give the output of the same bytes in a regular file. A test open
# that closed the pipe again left the writer without a reader (SIGPIPE, a short read). Under
# ThreadSanitizer, where a run costs some forty times as much, five times: the reader has no
# threads, and the other builds keep the fifteen.
# usage: fifo_inputs.sh <zelk> [sanitizers]   (run from tests/data)
set -u
. "$(dirname "$0")/script_setup.sh" "$@"
runs=15
built_with thread && runs=5
# 400 kB, far more than a pipe holds, with one_record.fa planted in it.
python3 - "$tmp/b.fa" <<'PY'
import random, sys
rng = random.Random(7)
record = open("one_record.fa").read().split("\n", 1)[1].replace("\n", "")
flank = "".join(rng.choice("ACGT") for _ in range(400_000))
seq = flank[:200_000] + record + flank[200_000:]
with open(sys.argv[1], "w") as f:
    f.write(">planted\n" + "\n".join(seq[k:k + 80] for k in range(0, len(seq), 80)) + "\n")
PY
"$bin" -d 3 one_record.fa "$tmp/b.fa" >"$tmp/ref_second" 2>/dev/null
"$bin" -d 3 "$tmp/b.fa" one_record.fa >"$tmp/ref_first" 2>/dev/null
[ -s "$tmp/ref_second" ] && [ -s "$tmp/ref_first" ] || { echo "no reference output"; exit 1; }
mkfifo "$tmp/p"
fail=0
writer() {  # the whole file in one write call, as soon as the pipe has a reader
    python3 -c 'import sys; data = open(sys.argv[1], "rb").read(); open(sys.argv[2], "wb").write(data)' \
        "$tmp/b.fa" "$tmp/p" 2>/dev/null &
    writer_pid=$!
}
stop_writer() { kill "$writer_pid" 2>/dev/null; wait "$writer_pid" 2>/dev/null; }
for i in $(seq "$runs"); do
    writer
    timeout 60 "$bin" -d 3 one_record.fa "$tmp/p" >"$tmp/out" 2>/dev/null
    status=$?
    stop_writer
    [ $status -eq 0 ] && cmp -s "$tmp/out" "$tmp/ref_second" || { echo "run $i, second file: status $status, output differs"; fail=1; break; }
    [ $((i % 5)) -eq 1 ] || continue   # indexing it costs more: every fifth run
    writer
    timeout 60 "$bin" -d 3 "$tmp/p" one_record.fa >"$tmp/out" 2>/dev/null
    status=$?
    stop_writer
    [ $status -eq 0 ] && cmp -s "$tmp/out" "$tmp/ref_first" || { echo "run $i, first file: status $status, output differs"; fail=1; break; }
done
[ $fail -eq 0 ] && echo "named pipes read whole over $runs runs"
exit $fail
