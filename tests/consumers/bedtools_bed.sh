#!/usr/bin/env bash
# Reads the BED output (-d 4, with its "#" header, track lines and extra columns) with
# bedtools sort and merge, and checks the intervals against the light tabular layout (-d 3,
# 1-based, forward first-file positions). Run from tests/data; exit 77 without bedtools.
set -u
bin=$1
command -v bedtools >/dev/null 2>&1 || { echo "bedtools not available: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

check_pair() {   # first file, second file, extra options
    "$bin" $3 -d 4 "$1" "$2" >"$tmp/out.bed" 2>/dev/null || { echo "zelk -d 4 failed"; fail=1; return; }
    "$bin" $3 -d 3 "$1" "$2" >"$tmp/out.tab" 2>/dev/null || { echo "zelk -d 3 failed"; fail=1; return; }
    if ! bedtools sort -i "$tmp/out.bed" >"$tmp/sorted.bed" 2>"$tmp/err"; then
        echo "bedtools sort refused the output of $1:"; cat "$tmp/err"; fail=1; return
    fi
    if ! bedtools merge -i "$tmp/sorted.bed" >"$tmp/merged.bed" 2>"$tmp/err"; then
        echo "bedtools merge refused the output of $1:"; cat "$tmp/err"; fail=1; return
    fi
    # The planted alignments do not overlap on the first file: merging keeps each one.
    cut -f 2,3 "$tmp/sorted.bed" >"$tmp/bed_spans"
    grep -v '^#' "$tmp/out.tab" | awk -F'\t' '{ print $1 - 1 "\t" $2 }' | sort -n -k1,1 >"$tmp/tab_spans"
    sort -n -k1,1 "$tmp/bed_spans" | cmp -s - "$tmp/tab_spans" ||
        { echo "BED spans of $1 differ from the tabular ones:"; diff "$tmp/bed_spans" "$tmp/tab_spans"; fail=1; }
    [ "$(wc -l <"$tmp/merged.bed")" -eq "$(wc -l <"$tmp/sorted.bed")" ] ||
        { echo "bedtools merge joined intervals of $1"; fail=1; }
    [ -s "$tmp/sorted.bed" ] || { echo "no BED record read from $1"; fail=1; }
}

check_pair planted_first.fa planted_second.fa ""
# Two first-file chunks alternate, so track lines also stand between records.
check_pair two_chunks_first.fa alternating_second.fa "-s 0"
[ "$(cut -f 1 "$tmp/sorted.bed" | sort -u | tr '\n' ' ')" = "chunkA chunkB " ] ||
    { echo "chunk names lost"; fail=1; }
exit $fail
