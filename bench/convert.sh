#!/usr/bin/env bash
# zelk-convert on real genome pairs (H. pylori G27 / SJM180, one record each, and K. pneumoniae
# MGH78578 / NTUH-K2044, six and two records), each output through its consumer with the
# converter tests of tests/convert (samtools, Biopython, bedtools, the PAF replay), plus the
# converter's time per format. Builds the Release tree first. Not part of ctest: the pairs
# take minutes. Usage: bench/convert.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bash "$here/fetch_genomes.sh" >/dev/null
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target zelk >/dev/null
zelk=$root/build/zelk
convert=$root/tools/zelk-convert
out=$here/out/convert
mkdir -p "$out"
cd "$here/data"
pairs=(hpylori_g27.fa hpylori_sjm180.fa klebsiella_mgh78578.fa klebsiella_ntuh_k2044.fa)

printf '%-52s %8s %8s\n' "pair / format" rows seconds
for k in 0 2; do
    a=${pairs[$k]} b=${pairs[$((k + 1))]}
    psl=$out/$a--$b.psl
    "$zelk" -d 5 "$a" "$b" >"$psl" 2>/dev/null
    "$zelk" -d 2 "$a" "$b" >"${psl%.psl}.d2" 2>/dev/null   # zelk's own bit scores, for the check
    rows=$(grep -vc '^track' "$psl")
    for f in paf maf sam bed6 bed12 blast6 blast7 psl; do
        start=$(date +%s.%N)
        "$convert" $f "$a" "$b" "$psl" >"$out/${a%.fa}.$f"
        printf '%-52s %8s %8.2f\n' "${a%.fa} / ${b%.fa} $f" "$rows" "$(echo "$(date +%s.%N) - $start" | bc)"
    done
done

status=0
for check in sam_samtools searchio_alignio bed_bedtools paf_replay; do
    if ZELK_PSL_DIR=$out ZELK_CONSUMERS_REQUIRED=1 bash "$root/tests/convert/$check.sh" "$zelk" "$convert" "${pairs[@]}"; then
        echo "$check: passed on both pairs"
    else
        echo "$check: FAILED"; status=1
    fi
done
exit $status
