#!/usr/bin/env bash
# Runs one multi-chunk, two-strand comparison of a generated pair several times (and once
# with every format) and requires byte-identical standard output each time, whatever the
# thread timing, and once pinned to one core. At least four threads, also on a machine of fewer
# cores (by default zelk takes one thread a core, a single one when pinned).
# usage: repeat_runs.sh <zelk> [runs]
set -eu
bin=$1
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
threads=$(nproc)
[ "$threads" -ge 4 ] || threads=4
python3 "$here/../tools/make_pair.py" "$tmp/a.fa" "$tmp/b.fa"
for d in 0 1 2 3 4 5; do
    "$bin" --threads "$threads" -d $d "$tmp/a.fa" "$tmp/b.fa" >"$tmp/ref.$d" 2>/dev/null
done
[ -s "$tmp/ref.3" ] || { echo "no output"; exit 1; }
for i in $(seq 2 "$runs"); do
    "$bin" --threads "$threads" -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/run" 2>/dev/null
    cmp -s "$tmp/ref.3" "$tmp/run" || { echo "run $i differs"; diff "$tmp/ref.3" "$tmp/run" | head; exit 1; }
done
# One core for all the threads: other interleavings, same output.
if taskset -c 0 true 2>/dev/null; then
    taskset -c 0 "$bin" --threads 4 -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/run" 2>/dev/null
    cmp -s "$tmp/ref.3" "$tmp/run" || { echo "run pinned to one core differs"; diff "$tmp/ref.3" "$tmp/run" | head; exit 1; }
fi
# One-file mode over several records, both strands.
"$bin" --threads "$threads" -d 3 "$tmp/b.fa" >"$tmp/self1" 2>/dev/null
"$bin" --threads "$threads" -d 3 "$tmp/b.fa" >"$tmp/self2" 2>/dev/null
cmp -s "$tmp/self1" "$tmp/self2" || { echo "one-file runs differ"; exit 1; }
echo "identical over $runs runs"
