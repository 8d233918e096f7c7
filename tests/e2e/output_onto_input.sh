#!/usr/bin/env bash
# -o naming an input, in every spelling (the same name, ./name, a hard or symbolic link, -o
# before or after the input, the input as standard input): refused with status 1 and the file
# left whole. An existing -o file is truncated only once every argument is accepted.
# usage: output_onto_input.sh <zelk>   (run from tests/data)
set -u
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
cp one_record.fa "$tmp/in.fa"
cp one_record.fa "$tmp/other.fa"
ln "$tmp/in.fa" "$tmp/hard.fa"
ln -s in.fa "$tmp/soft.fa"
cd "$tmp"

refused() {  # refused <what> <arguments...>: status 1, the error line, in.fa unchanged
    local what=$1; shift
    "$bin" "$@" >out 2>err </dev/null
    local status=$?
    [ $status -eq 1 ] || { echo "$what: status $status"; fail=1; }
    grep -q '^\* Error : "-o ".*" names the input file ".*": refused, the file is left as it was" $' err ||
        { echo "$what: no error line"; head -3 err; fail=1; }
    cmp -s in.fa one_record.copy || { echo "$what: in.fa changed"; fail=1; cp one_record.copy in.fa; }
}
cp in.fa one_record.copy
refused "same name" -d 3 -o in.fa in.fa
refused "-o after the input" -d 3 in.fa -o in.fa
refused "./ spelling" -d 3 -o ./in.fa in.fa
refused "second of two files" -d 3 other.fa "$tmp/in.fa" -o in.fa
refused "hard link" -d 3 -o hard.fa in.fa
refused "symbolic link" -d 3 in.fa -o soft.fa
refused "two -o, the last onto the input" -d 3 -o result.txt -o in.fa in.fa
"$bin" -d 3 -o in.fa - <in.fa >out 2>err
[ $? -eq 1 ] && cmp -s in.fa one_record.copy || { echo "standard input: not refused or changed"; fail=1; }

# A refused argument after -o leaves an existing file whole; an accepted run truncates it.
printf 'keep me\n%.0s' $(seq 200) >result.txt
cp result.txt result.copy
"$bin" -d 3 -o result.txt in.fa -X 500 >/dev/null 2>&1
[ $? -eq 1 ] && cmp -s result.txt result.copy || { echo "refused -X after -o: result.txt changed"; fail=1; }
"$bin" -d 3 -o result.txt in.fa other.fa 2>/dev/null
"$bin" -d 3 in.fa other.fa >expected 2>/dev/null
cmp -s result.txt expected || { echo "accepted run: result.txt is not the output alone"; fail=1; }
# A path that cannot be created is still refused at once, before the files are looked at.
"$bin" -d 3 -o no_such_dir/out.txt no_such_file.fa >/dev/null 2>err
grep -q '^\* Error : " Can.t create output file "no_such_dir/out.txt" "$' err || { echo "uncreatable -o"; fail=1; }

[ $fail -eq 0 ] && echo "output onto an input: all checks passed"
exit $fail
