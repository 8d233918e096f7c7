#!/usr/bin/env bash
# zelk-convert's inputs and refusals: gzip FASTA (one member or several) and PSL from standard
# input give the same bytes as the plain files; a record without header is found by its size;
# each bad input gets one clear line, exit 1 and no output.
# usage: inputs_errors.sh ZELK CONVERT FIRST SECOND   (a pair that aligns, run from its folder)
set -u
. "$(dirname "$0")/common.sh"
first=${pairs[0]} second=${pairs[1]}
formats="paf maf sam bed6 bed12 blast6 blast7 psl"
"$zelk" -d 5 "$first" "$second" >"$tmp/in.psl" 2>/dev/null || { echo "FAIL: zelk -d 5"; exit 1; }

gzip -c "$first" >"$tmp/first.fa.gz"
# Two members: the second file cut in two, each part compressed on its own.
half=$(($(wc -l <"$second") / 2))
{ head -n $half "$second" | gzip -c; tail -n +$((half + 1)) "$second" | gzip -c; } >"$tmp/second.gz"
for f in $formats; do
    "$convert" $f "$first" "$second" "$tmp/in.psl" >"$tmp/plain.$f" 2>&1 || { echo "FAIL: $f on plain files"; fail=1; }
    "$convert" $f "$tmp/first.fa.gz" "$tmp/second.gz" "$tmp/in.psl" 2>&1 | sed "s|$tmp/first.fa.gz|$first|; s|$tmp/second.gz|$second|" >"$tmp/gz.$f"
    "$convert" $f "$first" "$second" <"$tmp/in.psl" >"$tmp/stdin.$f" 2>&1
    "$convert" $f "$first" "$second" - <"$tmp/in.psl" >"$tmp/dash.$f" 2>&1
    # The SAM @PG line and the blast7 database line name the files as given.
    for v in gz stdin dash; do
        grep -v '^@PG' "$tmp/$v.$f" | cmp -s - <(grep -v '^@PG' "$tmp/plain.$f") ||
            { echo "FAIL: $f from $v input differs from the plain files"; fail=1; }
    done
done

# A first file without header: zelk names its record after the path it was given; the
# converter finds it by its size and names it after its own path's file name.
awk '/^>/ { n++; next } n == 1' "$first" >"$tmp/noheader.fa"
cp "$tmp/noheader.fa" "$tmp/copy.fa"
"$zelk" -d 5 "$tmp/noheader.fa" "$second" >"$tmp/noheader.psl" 2>/dev/null
if grep -qv '^track' "$tmp/noheader.psl"; then
    "$convert" bed6 "$tmp/copy.fa" "$second" "$tmp/noheader.psl" >"$tmp/noheader.bed" 2>"$tmp/err" &&
        [ "$(cut -f 1 "$tmp/noheader.bed" | sort -u)" = copy.fa ] ||
        { echo "FAIL: a headerless first file:"; cat "$tmp/err" "$tmp/noheader.bed"; fail=1; }
else
    echo "FAIL: the headerless first file aligns to nothing"; fail=1
fi

# Scoring options as zelk takes them, a negative value after a blank too: the bit scores follow
# zelk's under the same options: sorted, 80% of them within 2 bits (zelk's score of a grouped
# alignment is the joined score of its pieces, the converter scores the printed blocks).
opts="-G -20,-5 -C 4,-3"
"$zelk" -d 2 $opts "$first" "$second" 2>/dev/null | grep -v '^#' | cut -f 12 | sort -g >"$tmp/zelk.bits"
"$zelk" -d 5 $opts "$first" "$second" 2>/dev/null | "$convert" $opts blast6 "$first" "$second" | cut -f 12 | sort -g >"$tmp/convert.bits"
paste "$tmp/zelk.bits" "$tmp/convert.bits" |
    awk '{ d = $1 - $2; if (NF != 2) bad = 1; if (d >= -2 && d <= 2) near++ } END { exit bad || near < 0.8 * NR || NR == 0 }' ||
    { echo "FAIL: bit scores under $opts:"; paste "$tmp/zelk.bits" "$tmp/convert.bits"; fail=1; }

# Bad inputs: arguments, then the expected start of the one error line.
tr ACGT CATG <"$first" | sed '/^>/ y/CATG/ACGT/' >"$tmp/other_letters.fa"
head -c 300 "$tmp/first.fa.gz" >"$tmp/truncated.gz"
printf 'not\ta\tPSL\tline\n' >"$tmp/text.psl"
cases=(
    "xyz $first $second $tmp/in.psl|zelk-convert: unknown format 'xyz'"
    "paf $first|zelk-convert: expected FORMAT FIRST.fa SECOND.fa [INPUT]"
    "paf $tmp/missing.fa $second $tmp/in.psl|zelk-convert: cannot read $tmp/missing.fa"
    "paf $first $second $tmp/missing.psl|zelk-convert: cannot read $tmp/missing.psl"
    "paf $first $second $first|zelk-convert: line 1: not a PSL line"
    "sam $first $second $tmp/text.psl|zelk-convert: line 1: not a PSL line (4 tab-separated fields, 21 expected)"
    "paf $second $first $tmp/in.psl|zelk-convert: no record of $second is named"
    "paf $tmp/other_letters.fa $second $tmp/in.psl|zelk-convert: line 2: the blocks give"
    "bed6 $tmp/truncated.gz $second $tmp/in.psl|zelk-convert: $tmp/truncated.gz: corrupt or truncated gzip stream"
    "-G 20 paf $first $second $tmp/in.psl|zelk-convert: -G 20: expected 2 comma-separated numbers"
    "-M 9 paf $first $second $tmp/in.psl|zelk-convert: argument -M"
)
for c in "${cases[@]}"; do
    args=${c%%|*} want=${c#*|}
    "$convert" $args >"$tmp/out" 2>"$tmp/err"
    status=$?
    if [ $status -ne 1 ] || [ -s "$tmp/out" ] || [ "$(head -c ${#want} "$tmp/err")" != "$want" ] ||
       [ "$(wc -l <"$tmp/err")" -gt 2 ]; then
        echo "FAIL: zelk-convert $args: status $status, stdout $(wc -c <"$tmp/out") bytes, stderr:"
        cat "$tmp/err"; echo "(expected: $want)"; fail=1
    fi
done

"$convert" --help >"$tmp/help" && grep -q "indexed first file is the target" "$tmp/help" ||
    { echo "FAIL: --help"; fail=1; }
exit $fail
