#!/usr/bin/env bash
# Record names that hold what would break a line: a headerless first file named with a blank, a
# tab, a CR LF and a double quote (the name is the file name under the header rule: each of
# them but the quote becomes "_"), second-file headers with quotes and tabs. Every format
# -d 0..5 must keep its line layout: the tab-separated field counts, one line per record name,
# and track lines whose quoted name holds no double quote.
# usage: record_names.sh <zelk>   (run from tests/data)
set -u
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
first="$tmp/first a"$'\t'"b"$'\r\n'"c\"d.fa"
renamed="$tmp/first_a_b__c\"d.fa"
tail -n +2 planted_first.fa >"$first"
sed -e 's/^>target1$/>target1 "one"\tx/' -e 's/^>target2$/>tar"get2/' planted_second.fa >"$tmp/second.fa"
"$bin" -d 2 planted_first.fa planted_second.fa >"$tmp/plain" 2>/dev/null
count=$(grep -vc '^#' "$tmp/plain")
[ "$count" -gt 0 ] || { echo "no alignment in the plain run"; exit 1; }

fields() {  # fields <format> <number>: every data line has that many tab-separated fields
    awk -F'\t' -v n="$2" -v d="$1" '!/^#/ && !/^track / && NF != n { print "-d " d ": " NF " fields: " $0; bad = 1 }
                                    END { exit bad }' "$tmp/out.$1" || fail=1
}
for d in 0 1 2 3 4 5; do
    "$bin" -d $d "$first" "$tmp/second.fa" >"$tmp/out.$d" 2>"$tmp/err.$d"
    [ $? -eq 0 ] || { echo "-d $d: status"; fail=1; }
    ! grep -q $'\r' "$tmp/out.$d" || { echo "-d $d: a CR in the output"; fail=1; }
done
[ "$(grep -c '^\*(' "$tmp/out.0")" -eq "$count" ] && [ "$(wc -l <"$tmp/out.0")" -eq "$count" ] ||
    { echo "-d 0: not one line per alignment"; fail=1; }
[ "$(grep -cF "* \"$renamed\" (700 bp) / \"" "$tmp/out.1")" -eq "$count" ] || { echo "-d 1: name lines"; fail=1; }
fields 2 12
fields 3 9
fields 4 9
fields 5 21
[ "$(grep -vc '^#' "$tmp/out.2")" -eq "$count" ] || { echo "-d 2: not one line per alignment"; fail=1; }
awk -F'\t' -v want="$renamed" '!/^#/ && $1 != want { print "-d 2: first name " $1; bad = 1 } END { exit bad }' \
    "$tmp/out.2" || fail=1
grep -q $'\ttarget1_"one"_x\t' "$tmp/out.2" && grep -q $'\ttar"get2\t' "$tmp/out.2" ||
    { echo "-d 2: second-file names"; fail=1; }
for d in 4 5; do
    track="track name=\"$tmp/first_a_b__c'd.fa\" description=\"empty\""
    [ "$(grep -m1 "^track " "$tmp/out.$d")" = "$track" ] || { echo "-d $d: track line"; grep -m1 "^track " "$tmp/out.$d"; fail=1; }
    [ "$(grep -vc '^#\|^track ' "$tmp/out.$d")" -eq "$count" ] || { echo "-d $d: not one line per alignment"; fail=1; }
done

[ $fail -eq 0 ] && echo "record names: all checks passed"
exit $fail
