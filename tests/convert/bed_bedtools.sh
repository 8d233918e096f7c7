#!/usr/bin/env bash
# BED6 and BED12 from zelk-convert read by bedtools with strand-aware options: each interval
# meets itself under intersect -s and merge -s keeps the strands apart; getfasta -s reads the
# named intervals; the BED12 blocks equal those bedtools bamtobed -bed12 -splitD derives from
# the converter's SAM (through samtools), and bed12tobed6 sums them to the PSL's pairs.
# usage: bed_bedtools.sh ZELK CONVERT FIRST SECOND [FIRST SECOND...]
set -u
. "$(dirname "$0")/common.sh"
need bedtools samtools

check() {   # first, second, psl
    convert_to bed6 "$1" "$2" "$3" "$tmp/out.bed6" || return
    convert_to bed12 "$1" "$2" "$3" "$tmp/out.bed12" || return
    convert_to sam "$1" "$2" "$3" "$tmp/out.sam" || return
    case $1 in *.gz) gzip -dc "$1" >"$tmp/ref.fa" ;; *) cp "$1" "$tmp/ref.fa" ;; esac
    local rows
    rows=$(grep -vc '^track' "$3")
    for f in bed6 bed12; do
        bedtools sort -i "$tmp/out.$f" >"$tmp/sorted.$f" 2>"$tmp/err" ||
            { echo "FAIL: bedtools sort refused the $f of $1:"; cat "$tmp/err"; fail=1; return; }
        [ "$(bedtools intersect -s -u -a "$tmp/sorted.$f" -b "$tmp/sorted.$f" | wc -l)" = "$rows" ] ||
            { echo "FAIL: $1 / $2: intersect -s does not find every $f interval on its own strand"; fail=1; }
    done
    # merge -s never joins the two strands: the strands it reports are those of its inputs.
    bedtools merge -s -c 6 -o distinct -i "$tmp/sorted.bed6" >"$tmp/merged" 2>"$tmp/err" ||
        { echo "FAIL: bedtools merge -s:"; cat "$tmp/err"; fail=1; return; }
    [ "$(cut -f 4 "$tmp/merged" | sort -u | tr -d '\n')" = "$(cut -f 6 "$tmp/out.bed6" | sort -u | tr -d '\n')" ] ||
        { echo "FAIL: $1 / $2: merge -s lost a strand"; fail=1; }
    # getfasta -s -name: one sequence per line, as long as its interval (samtools indexes the
    # file: a tab in a header line would cut bedtools' own index short).
    samtools faidx "$tmp/ref.fa" && bedtools getfasta -s -name -tab -fi "$tmp/ref.fa" -bed "$tmp/out.bed6" >"$tmp/fasta" 2>"$tmp/err" ||
        { echo "FAIL: bedtools getfasta:"; cat "$tmp/err"; fail=1; return; }
    paste "$tmp/out.bed6" "$tmp/fasta" | awk -F'\t' '
        $7 != $4 "::" $1 ":" $2 "-" $3 "(" $6 ")" || length($8) != $3 - $2 { bad = 1 }
        END { exit bad }' || { echo "FAIL: $1 / $2: getfasta -s -name disagrees with the BED6"; fail=1; }
    # BED12 blocks as bedtools derives them from the SAM's CIGAR.
    samtools view -b -o "$tmp/out.bam" "$tmp/out.sam" 2>/dev/null &&
        bedtools bamtobed -bed12 -splitD -i "$tmp/out.bam" >"$tmp/from_bam" 2>"$tmp/err" ||
        { echo "FAIL: bamtobed:"; cat "$tmp/err"; fail=1; return; }
    # Compare chrom, range, strand and blocks (bamtobed writes the read name and MAPQ, and no
    # trailing comma).
    awk -F'\t' -v OFS='\t' '{ sub(/,$/, "", $11); sub(/,$/, "", $12); print $1, $2, $3, $6, $10, $11, $12 }' \
        "$tmp/out.bed12" | sort >"$tmp/a"
    awk -F'\t' -v OFS='\t' '{ sub(/,$/, "", $11); sub(/,$/, "", $12); print $1, $2, $3, $6, $10, $11, $12 }' \
        "$tmp/from_bam" | sort >"$tmp/b"
    cmp -s "$tmp/a" "$tmp/b" || { echo "FAIL: $1 / $2: BED12 blocks differ from bamtobed's:"; diff "$tmp/a" "$tmp/b" | head; fail=1; }
    # bed12tobed6 gives the blocks one by one: their sum is the PSL's pairs.
    local blocks pairs
    blocks=$(bedtools bed12tobed6 -i "$tmp/out.bed12" | awk '{ s += $3 - $2 } END { print s }')
    pairs=$(grep -v '^track' "$3" | awk -F'\t' '{ n = split($19, b, ","); for (k = 1; k <= n; k++) s += b[k] } END { print s }')
    [ "$blocks" = "$pairs" ] || { echo "FAIL: $1 / $2: BED12 blocks hold $blocks letters, the PSL $pairs pairs"; fail=1; }
}

each_pair check
exit $fail
