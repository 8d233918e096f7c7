#!/usr/bin/env bash
# The genome-comparison workflow on the eight bacterial genomes of bench/data (two each of
# H. pylori, S. aureus, E. coli, Klebsiella: all 28 pairs), once per core count: the wall time
# of the whole run, and the sums of the per-pair times of zelk, zelk-convert and zelk-dotplot
# (from Snakemake's benchmark files), and zelk's CPU seconds. Builds the Release tree first.
# Usage: bench/workflow.sh [cores...] [-- extra snakemake --config settings...]   (default cores: 2 4 8)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cores=() extra=()
while [ $# -gt 0 ]; do
    [ "$1" = -- ] && { shift; extra=("$@"); break; }
    cores+=("$1"); shift
done
[ ${#cores[@]} -gt 0 ] || cores=(2 4 8)
bash "$here/fetch_genomes.sh" >/dev/null
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" >/dev/null
work=$here/out/workflow
mkdir -p "$work/genomes"
for g in hpylori_g27 hpylori_sjm180 saureus_col saureus_rf122 ecoli_mg1655 ecoli_dh1 \
         klebsiella_mgh78578 klebsiella_ntuh_k2044; do
    ln -sf "$here/data/$g.fa" "$work/genomes/$g.fa"
done
# Seconds (first column) and CPU seconds (last column) summed over a rule's jobs.
sum() { cat "$@" 2>/dev/null | awk '$1 != "s" { t += $1; c += $NF; n++ } END { printf "%.1f %.1f %d\n", t, c, n }'; }
printf '%6s %8s %8s %10s %6s %10s %10s %11s\n' cores wall_s zelk_s zelk_cpu_s pairs convert_s dotplot_s zelk_max_s
for n in "${cores[@]}"; do
    run=$work/cores-$n
    rm -rf "$run"
    start=$(date +%s.%N)
    (cd "$work" && snakemake -s "$root/workflow/Snakefile" --cores "$n" \
        --config genomes="$work/genomes" out="$run" zelk="$root/build/zelk" ${extra[@]+"${extra[@]}"}) \
        >"$run.log" 2>&1 || { echo "the workflow failed with $n cores:"; tail -30 "$run.log"; exit 1; }
    wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
    read -r zelk_s zelk_cpu pairs < <(sum "$run"/benchmarks/zelk/*.tsv)
    read -r convert_s _ _ < <(sum "$run"/benchmarks/paf/*.tsv)
    read -r dotplot_s _ _ < <(sum "$run"/benchmarks/dotplot/*.tsv)
    zelk_max=$(cat "$run"/benchmarks/zelk/*.tsv | awk '$1 != "s" && $1 > m { m = $1 } END { printf "%.1f", m }')
    printf '%6s %8.1f %8s %10s %6s %10s %10s %11s\n' "$n" "$wall" "$zelk_s" "$zelk_cpu" "$pairs" \
        "$convert_s" "$dotplot_s" "$zelk_max"
done
cp "$work/cores-${cores[-1]}/summary.tsv" "$work/summary.tsv"
