#!/usr/bin/env bash
# Inputs too large to keep as fixtures, made in a temporary folder: a 10 MB header line, a
# 3 MB sequence on one line, and inputs that cannot be rewound (pipes, standard input), which
# must give the same alignments as the same bytes read from a regular file. Under
# ThreadSanitizer the 3 MB line is read from a file only, once as each file: the reader has no
# threads, and a run over that line costs there twenty times as much.
# usage: generated_inputs.sh <zelk> [sanitizers]   (run from tests/data)
set -u
. "$(dirname "$0")/script_setup.sh" "$@"
fail=0
check() {  # check <what> <expected status> <status> <stdout> <reference stdout or "">
    if [ "$3" -ne "$2" ]; then echo "$1: status $3, expected $2"; fail=1; fi
    if [ -n "$5" ] && ! cmp -s "$4" "$5"; then echo "$1: output differs"; diff "$5" "$4" | head -5; fail=1; fi
}

python3 - "$tmp" <<'EOF'
import random, sys
tmp = sys.argv[1]
rng = random.Random(99)
record = open("one_record.fa").read().split("\n", 1)[1].replace("\n", "")
# 10 MB of header: blanks and tabs among letters, so the kept 1024 bytes show the renaming.
with open(f"{tmp}/long_header.fa", "w") as f:
    f.write(">" + "name part\t" * (10 * 1024 * 1024 // 10) + "\n" + record + "\n")
# 3 MB on one line, with the record planted at 2 MB, after a 10 MB header.
flank = "".join(rng.choice("ACGT") for _ in range(3_000_000))
with open(f"{tmp}/long_line.fa", "w") as f:
    f.write(">" + "x" * (10 * 1024 * 1024) + "\n")
    f.write(flank[:2_000_000] + record + flank[2_000_000:] + "\n")
with open(f"{tmp}/short_names.fa", "w") as f:
    f.write(">short\n" + record + "\n")
    f.write(">flank\n" + flank[:20_000] + record + flank[20_000:40_000] + "\n")
EOF

# The 10 MB header: a normal run, the name cut to its first 1024 bytes with blanks and tabs
# turned into "_"; the alignments are those of the same record under a short name.
"$bin" -d 2 "$tmp/long_header.fa" one_record.fa >"$tmp/long.out" 2>"$tmp/long.err"
check "10 MB header" 0 $? "$tmp/long.out" ""
name=$(awk -F'\t' 'NR == 2 {print $1}' "$tmp/long.out")
want=$(python3 -c 'print(("name_part_" * 103)[:1024])')
[ "$name" = "$want" ] || { echo "10 MB header: name is ${#name} bytes, not the first 1024 renamed"; fail=1; }
"$bin" -d 3 "$tmp/long_header.fa" one_record.fa >"$tmp/long3.out" 2>/dev/null
"$bin" -d 3 one_record.fa one_record.fa >"$tmp/short3.out" 2>/dev/null
check "10 MB header, positions" 0 0 "$tmp/long3.out" "$tmp/short3.out"

# A 3 MB line after a 10 MB header, as the second file: the planted record is found at 2 MB.
"$bin" -d 3 one_record.fa "$tmp/long_line.fa" >"$tmp/line.out" 2>/dev/null
check "3 MB line" 0 $? "$tmp/line.out" ""
grep -q $'^1\t600\t2000001\t2000600\t' "$tmp/line.out" || { echo "3 MB line: planted record not found"; fail=1; }

# Pipes: more than one read block (1 MB), as first file, second file (against the 3 MB line's
# run above), standard input, and in one-file mode over two records.
cp "$tmp/line.out" "$tmp/ref_second"
if ! built_with thread; then
    "$bin" -d 3 one_record.fa <(cat "$tmp/long_line.fa") >"$tmp/out" 2>"$tmp/err"
    check "second file from a pipe" 0 $? "$tmp/out" "$tmp/ref_second"
    cat "$tmp/long_line.fa" | "$bin" -d 3 one_record.fa /dev/stdin >"$tmp/out" 2>/dev/null
    check "second file from standard input" 0 $? "$tmp/out" "$tmp/ref_second"
fi
"$bin" -d 3 "$tmp/long_line.fa" one_record.fa >"$tmp/ref_first" 2>/dev/null
check "3 MB line as first file" 0 $? "$tmp/ref_first" ""
if ! built_with thread; then
    "$bin" -d 3 <(cat "$tmp/long_line.fa") one_record.fa >"$tmp/out" 2>/dev/null
    check "first file from a pipe" 0 $? "$tmp/out" "$tmp/ref_first"
fi
"$bin" -d 3 "$tmp/short_names.fa" >"$tmp/ref_one" 2>/dev/null
"$bin" -d 3 <(cat "$tmp/short_names.fa") >"$tmp/out" 2>/dev/null
check "one file from a pipe" 0 $? "$tmp/out" "$tmp/ref_one"
[ -s "$tmp/ref_one" ] && [ "$(wc -l <"$tmp/ref_one")" -gt 1 ] || { echo "one file: no alignment"; fail=1; }

# Empty and letterless pipes end with the reader's empty-file error.
"$bin" -d 3 one_record.fa <(true) >"$tmp/out" 2>"$tmp/err"
check "empty pipe" 1 $? "$tmp/out" ""
grep -q '^\* Error : empty file "/dev/fd/[0-9]*"$' "$tmp/err" || { echo "empty pipe: message"; cat "$tmp/err"; fail=1; }
"$bin" -d 3 one_record.fa <(printf '>a\n>b\n') >"$tmp/out" 2>"$tmp/err"
check "headers-only pipe" 1 $? "$tmp/out" ""
grep -q '^\* Error : empty file ' "$tmp/err" || { echo "headers-only pipe: message"; fail=1; }

[ $fail -eq 0 ] && echo "generated inputs: all checks passed"
exit $fail
