#!/usr/bin/env bash
# SAM from zelk-convert read by samtools: view to BAM, sort, index, count the records, and
# calmd against the first file, which recomputes NM from the CIGAR and the letters and says so
# when it differs.
# usage: sam_samtools.sh ZELK CONVERT FIRST SECOND [FIRST SECOND...]
set -u
. "$(dirname "$0")/common.sh"
need samtools

check() {   # first, second, psl
    local sam=$tmp/out.sam
    convert_to sam "$1" "$2" "$3" "$sam" || return
    # samtools faidx wants a plain (or bgzip) file of its own.
    case $1 in *.gz) gzip -dc "$1" >"$tmp/ref.fa" ;; *) cp "$1" "$tmp/ref.fa" ;; esac
    samtools faidx "$tmp/ref.fa" 2>"$tmp/err" || { echo "FAIL: samtools faidx $1"; cat "$tmp/err"; fail=1; return; }
    if ! samtools view -b -o "$tmp/out.bam" "$sam" 2>"$tmp/err" || [ -s "$tmp/err" ]; then
        echo "FAIL: samtools view refused the SAM of $1 / $2:"; head "$tmp/err"; fail=1; return
    fi
    samtools sort -o "$tmp/sorted.bam" "$tmp/out.bam" 2>"$tmp/err" && samtools index "$tmp/sorted.bam" 2>>"$tmp/err" ||
        { echo "FAIL: samtools sort/index of $1 / $2:"; head "$tmp/err"; fail=1; return; }
    local rows reads
    rows=$(grep -vc '^track' "$3")
    [ "$(samtools view -c "$tmp/sorted.bam")" = "$rows" ] || { echo "FAIL: $1 / $2: BAM records != $rows PSL rows"; fail=1; }
    reads=$(grep -v '^track' "$3" | cut -f 14 | sort -u | wc -l)
    [ "$(samtools view -c -F 2048 "$tmp/sorted.bam")" = "$reads" ] ||
        { echo "FAIL: $1 / $2: primary records != $reads reads with alignments"; fail=1; }
    # Every @SQ is a first-file record, in file order; each record lies on its @SQ.
    samtools view -H "$tmp/sorted.bam" | awk -F'\t' '$1 == "@SQ" { print substr($2, 4) "\t" substr($3, 4) }' >"$tmp/sq"
    cut -f 1,2 "$tmp/ref.fa.fai" | cmp -s - "$tmp/sq" || { echo "FAIL: $1: @SQ lines differ from the FASTA index"; fail=1; }
    samtools calmd "$tmp/sorted.bam" "$tmp/ref.fa" >/dev/null 2>"$tmp/calmd.err" ||
        { echo "FAIL: samtools calmd on $1 / $2:"; head "$tmp/calmd.err"; fail=1; return; }
    if grep -q "different NM" "$tmp/calmd.err"; then
        echo "FAIL: $1 / $2: NM differs from what the letters give:"; head -5 "$tmp/calmd.err"; fail=1
    fi
    # Each record as samtools gives it back: reference span, read length and leading clip
    # from the CIGAR; against the PSL row: first-file range, second-file record size, and the
    # second-file letters before the alignment (after it on the '-' strand, where the read is
    # reverse-complemented).
    samtools view "$tmp/sorted.bam" | awk -F'\t' '{
            c = $6; span = 0; len_read = 0; lead = 0; first = 1
            while (match(c, /^[0-9]+[MIDNSHP=X]/)) {
                n = substr(c, 1, RLENGTH - 1) + 0; op = substr(c, RLENGTH, 1)
                if (op ~ /[MDN=X]/) span += n
                if (op ~ /[MIS=XH]/) len_read += n
                if (first && op == "H") lead = n
                first = 0
                c = substr(c, RLENGTH + 1)
            }
            print $4 - 1 "\t" $4 - 1 + span "\t" len_read "\t" lead }' | sort >"$tmp/a"
    grep -v '^track' "$3" | awk -F'\t' '{
            print $12 "\t" $13 "\t" $15 "\t" ($9 == "+" ? $16 : $15 - $17) }' | sort >"$tmp/b"
    cmp -s "$tmp/a" "$tmp/b" || { echo "FAIL: $1 / $2: SAM records disagree with the PSL rows:"; diff "$tmp/a" "$tmp/b" | head -6; fail=1; }
}

each_pair check
exit $fail
