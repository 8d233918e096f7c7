#!/usr/bin/env bash
# With several threads the alignments of -d 1 and -d 5 are printed in blocks side by side and
# written in list order: every layout, with its header and track lines, gives the bytes of one
# thread, on standard output, through a pipe and with -o, also when -O cuts the list inside a
# block, and with one first-file record selected, where the blocks are cut from the list's
# array; a full device still ends the run with the write error and status 1.
# usage: print_blocks.sh <zelk> [sanitizers]
set -u
. "$(dirname "$0")/script_setup.sh" "$@"
cd "$tmp"
if built_with thread; then
    # A run costs many times as much: only the layouts printed in blocks, on three records a
    # side (some 1500 alignments in about thirty blocks: batches of three threads still turn
    # over), and the full device only with threads.
    python3 "$here/../tools/make_hard_pair.py" a.fa b.fa 15 3 3 20000
    layouts="1 5" cut=700 full_threads="8"
else
    # Four records on each side: some 4600 alignments, dozens of blocks, chunks changing inside
    # blocks and at their edges.
    python3 "$here/../tools/make_hard_pair.py" a.fa b.fa 15 4 4 40000
    layouts="0 1 2 3 4 5" cut=1234 full_threads="1 8"
fi

fail=0
same() {  # same <what> <file>
    cmp -s ref.out "$2" || { echo "differs from one thread: $1"; fail=1; }
}
for d in $layouts; do
    "$bin" --threads 1 -d $d a.fa b.fa >ref.out 2>/dev/null || { echo "failed: -d $d"; fail=1; }
    if [ $d = 2 ] && [ "$(wc -l <ref.out)" -lt 3000 ]; then
        echo "-d 2: only $(wc -l <ref.out) lines, the blocks are not exercised"; fail=1
    fi
    "$bin" --threads 8 -d $d a.fa b.fa >run.out 2>/dev/null
    same "--threads 8 -d $d" run.out
    # One record of the first file: the list is cut into blocks from its array, also by -O.
    for limit in 1000000 $cut; do
        "$bin" --threads 1 -d $d -S 2 -O $limit a.fa b.fa >ref.out 2>/dev/null
        "$bin" --threads 8 -d $d -S 2 -O $limit a.fa b.fa >run.out 2>/dev/null
        same "--threads 8 -d $d -S 2 -O $limit" run.out
    done
    "$bin" --threads 1 -d $d a.fa b.fa >ref.out 2>/dev/null
    # The layouts printed in blocks, written to the other kinds of output and cut by -O.
    [ $d = 1 ] || [ $d = 5 ] || continue
    "$bin" --threads 3 -d $d a.fa b.fa 2>/dev/null | cat >run.out
    same "--threads 3 -d $d, pipe" run.out
    rm -f file.out
    "$bin" --threads 8 -d $d -o file.out a.fa b.fa >/dev/null 2>&1
    same "--threads 8 -d $d -o file" file.out
    "$bin" --threads 1 -d $d -O $cut a.fa b.fa >ref.out 2>/dev/null
    "$bin" --threads 8 -d $d -O $cut a.fa b.fa >run.out 2>/dev/null
    same "--threads 8 -d $d -O $cut" run.out
done

want='* Error : "cannot write the alignments: No space left on device" '
for threads in $full_threads; do
    for target in "-o /dev/full" ">/dev/full"; do
        eval "\"\$bin\" --threads $threads -d 1 $target a.fa b.fa 2>err"
        status=$?
        [ $status -eq 1 ] || { echo "full device ($target, --threads $threads): status $status"; fail=1; }
        [ "$(tail -n 1 err)" = "$want" ] || { echo "full device ($target, --threads $threads): message"; tail -n 2 err; fail=1; }
    done
done

[ $fail -eq 0 ] && echo "printed blocks: all checks passed"
exit $fail
