#!/usr/bin/env bash
# Every thread count gives the same bytes: generated pairs with repeats, inversions, tandem
# repeats, indel-rich homologies and long exact matches (tests/tools/make_hard_pair.py) run
# with --threads 1, 2, 3 and 8 and tiny forced --segment-length values, under option sets that
# couple the pieces (-c 1, small -O limits that raise the thresholds, one-file runs, several
# records on both sides, a first file of one long record and short ones run at once (the -O
# counts handed on), -S, a second file of many short records scanned ahead one per piece
# while longer ones are cut, a pair long enough to be cut at the default piece length).
# Standard output must be identical byte for byte; standard error too once the timing
# figures and the progress dots are masked, except that with both strands
# the messages before the reports are compared as a multiset (the two strands' warnings
# interleave as they come, as they always have). Under ThreadSanitizer, where a run costs
# twenty times as much, each option set runs once beside the one-thread run, on the thread
# count and segment length named for it in the table: together they still take every threaded
# path. The last three sets group with windows of many passes, and of one (-w, -W).
# usage: thread_counts.sh <zelk> [sanitizers]
set -u
. "$(dirname "$0")/script_setup.sh" "$@"
cd "$tmp"
python3 "$here/../tools/make_hard_pair.py" a.fa b.fa 11 1 1 70000
python3 "$here/../tools/make_hard_pair.py" ma.fa mb.fa 12 3 3 30000
python3 "$here/../tools/make_hard_pair.py" sa.fa sb.fa 13 1 30 8000
python3 "$here/../tools/make_hard_pair.py" la.fa lb.fa 14 1 5 50000
python3 "$here/../tools/make_hard_pair.py" ka.fa kb.fa 15 6 2 60000
python3 "$here/../tools/make_hard_pair.py" wa.fa wb.fa 16 1 1 300000

mask() {
    sed -E -e 's/\.+//g' -e 's/^(     real-time spent = )[0-9]+s$/\1<masked>s/' \
           -e 's/^(  .* cpu-time =   f:) *[0-9.]+s   r: *[0-9.]+s   total: *[0-9.]+s \[[0-9]+%\]$/\1<masked>/' \
           -e '/^$/d'
}
messages_as_multiset() {
    mask | python3 -c '
import sys
lines = sys.stdin.read().split("\n")
rule = "-" * 79
k = lines.index(rule) if rule in lines else len(lines)
print("\n".join(sorted(lines[:k]) + lines[k:]))'
}

fail=0
while IFS='|' read -r opts sanitized_run; do
    opts=${opts%"${opts##*[! ]}"}
    [ -z "$opts" ] && continue
    runs=("2" "3 --segment-length 300" "8 --segment-length 2000" "5 --segment-length 9000" "8")
    built_with thread && runs=("$sanitized_run")
    # shellcheck disable=SC2086
    "$bin" --threads 1 $opts >ref.out 2>ref.err
    echo $? >ref.status
    [ -s ref.out ] || { echo "no output: $opts"; fail=1; }
    for run in "${runs[@]}"; do
        # shellcheck disable=SC2086
        "$bin" --threads $run $opts >run.out 2>run.err
        echo $? >run.status
        if ! cmp -s ref.out run.out; then
            echo "stdout differs: --threads $run $opts"; diff ref.out run.out | head -5; fail=1
        fi
        cmp -s ref.status run.status || { echo "status differs: --threads $run $opts"; fail=1; }
        if ! cmp -s <(messages_as_multiset <ref.err) <(messages_as_multiset <run.err); then
            echo "stderr differs: --threads $run $opts"
            diff <(messages_as_multiset <ref.err) <(messages_as_multiset <run.err) | head -5; fail=1
        fi
        case " $opts " in *" -r 0 "*|*" -r 1 "*)
            cmp -s <(mask <ref.err) <(mask <run.err) || { echo "one-strand stderr order differs: --threads $run $opts"; fail=1; } ;;
        esac
    done
done <<'CASES'
-d 1 a.fa b.fa                   |8
-d 3 -c 1 a.fa b.fa              |3 --segment-length 300
-d 3 -O 3 a.fa b.fa              |3 --segment-length 300
-d 3 -O 2 -c 1 -r 0 a.fa b.fa    |5 --segment-length 9000
-d 2 -O 4 -r 1 a.fa b.fa         |8 --segment-length 2000
-d 2 ma.fa mb.fa                 |2
-d 2 -S 0 -O 5 ma.fa mb.fa       |8 --segment-length 2000
-d 5 -S 2 -c 1 -O 4 ma.fa mb.fa  |5 --segment-length 9000
-d 3 b.fa                        |3 --segment-length 300
-d 3 -c 1 -O 3 b.fa              |8
-d 0 -O 2 -r 0 mb.fa             |8 --segment-length 2000
-d 2 sa.fa sb.fa                 |3 --segment-length 300
-d 3 -O 3 sa.fa sb.fa            |8
-d 1 -c 1 -r 1 sa.fa sb.fa       |2
-d 2 la.fa lb.fa                 |5 --segment-length 9000
-d 3 -O 3 la.fa lb.fa            |8 --segment-length 2000
-d 2 -O 50 ka.fa kb.fa           |8
-d 3 -O 300 -r 0 ka.fa kb.fa     |3 --segment-length 2000
-d 2 -O 2000 ka.fa               |5
-d 2 wa.fa wb.fa                 |8
-d 2 -w 1.5 -W 0,65536 ma.fa mb.fa |3 --segment-length 2000
-d 3 -W 64,64 -c 1 a.fa b.fa     |8
-d 2 -w 1.5 ka.fa kb.fa          |5
CASES
[ $fail -eq 0 ] && echo "identical across thread counts"
exit $fail
