#!/usr/bin/env bash
# Started with standard descriptors closed, the program must not let a file it opens take
# their place: the -o file holds the alignments alone, and a closed standard input reads as
# an empty one.
# usage: standard_descriptors.sh <zelk>   (run from tests/data)
set -u
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
"$bin" -d 3 planted_first.fa planted_second.fa >"$tmp/ref" 2>/dev/null
[ "$(wc -l <"$tmp/ref")" -gt 1 ] || { echo "no reference output"; exit 1; }
"$bin" -d 3 -o "$tmp/out2" planted_first.fa planted_second.fa 2>&-
[ $? -eq 0 ] && cmp -s "$tmp/out2" "$tmp/ref" || { echo "standard error closed: the -o file differs"; fail=1; }
"$bin" -d 3 -o "$tmp/out12" planted_first.fa planted_second.fa >&- 2>&-
[ $? -eq 0 ] && cmp -s "$tmp/out12" "$tmp/ref" || { echo "standard output and error closed: the -o file differs"; fail=1; }
"$bin" -d 3 planted_first.fa planted_second.fa <&- >"$tmp/out0" 2>/dev/null
[ $? -eq 0 ] && cmp -s "$tmp/out0" "$tmp/ref" || { echo "standard input closed: output differs"; fail=1; }
"$bin" -d 3 planted_first.fa - <&- >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] && grep -q '^\* Error : empty file "-"$' "$tmp/err" || { echo "closed standard input as a file"; fail=1; }
[ $fail -eq 0 ] && echo "closed standard descriptors: all checks passed"
exit $fail
