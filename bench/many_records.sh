#!/usr/bin/env bash
# Many records in one or both files, where every record of the first file meets every record of
# the second: the cost of a chunk pair should follow what the two chunks hold. One-file runs of
# 200, 800 and 2,000 records of 50 bp (from H. pylori G27, 5% substitutions), and two-file
# runs: the Klebsiella pair, the two E. coli genomes cut into 2-20 kb records, E. coli MG1655
# against 10,000 records of 100-500 bp sampled from DH1 (2% substitutions), and the reverse
# (those records first: each one scans the whole genome, so only the first MANY_REVERSE of
# them). Wall and CPU seconds, the report's cpu-time total, peak memory, alignments, and every
# output compared byte for byte with the run at the first thread count.
# usage: bench/many_records.sh   (MANY_THREADS="1 0": thread counts, 0 = all cores;
#        MANY_ONLY=text: only cases holding it; MANY_REVERSE=200; ZELK=path: another build, e.g.
#        the one before a change; MANY_OUT=name: bench/out/name, so that two builds keep apart)
set -uo pipefail
. "$(dirname "$0")/setup.sh" "${MANY_OUT:-many_records}"
zelk=${ZELK:-$zelk}
make() { [ -s "$out/$2" ] || python3 "$here/make_records.py" "$1" "${@:3}" "$out/$2"; }
d=$here/data
for n in 200 800 2000; do make short short$n.fa "$d/hpylori_g27.fa" "$n"; done
make cut mg1655_cut.fa "$d/ecoli_mg1655.fa" 2000 20000
make cut dh1_cut.fa "$d/ecoli_dh1.fa" 2000 20000
make sample dh1_contigs.fa "$d/ecoli_dh1.fa" 10000 100 500
reverse=${MANY_REVERSE:-200}
make head "dh1_contigs_$reverse.fa" "$out/dh1_contigs.fa" "$reverse"
cases=("one-file-200|$out/short200.fa" "one-file-800|$out/short800.fa" "one-file-2000|$out/short2000.fa"
       "klebsiella|$d/klebsiella_mgh78578.fa $d/klebsiella_ntuh_k2044.fa"
       "ecoli-cut|$out/mg1655_cut.fa $out/dh1_cut.fa"
       "genome-vs-contigs|$d/ecoli_mg1655.fa $out/dh1_contigs.fa"
       "contigs-vs-genome|$out/dh1_contigs_$reverse.fa $d/ecoli_mg1655.fa")
report_cpu() { awk '/ cpu-time = .*total:/ {sub(/s$/, "", $(NF-1)); t += $(NF-1)} END {printf "%.2f", t}' "$1"; }
status=0
printf '%-20s %7s %9s %9s %9s %9s %10s  %s\n' case threads wall_s cpu_s report_s peak_MiB alignments output
for c in "${cases[@]}"; do
    name=${c%%|*}; files=${c#*|}
    if [ -n "${MANY_ONLY:-}" ] && [[ $name != *"$MANY_ONLY"* ]]; then continue; fi
    first=
    for t in ${MANY_THREADS:-1 0}; do
        args=(); [ "$t" != 0 ] && args=(--threads "$t")
        label=$name.t$t
        # shellcheck disable=SC2086
        /usr/bin/time -f "%e %U %S %M" -o "$out/$label.time" "$zelk" "${args[@]}" -d 2 $files \
            >"$out/$label.out" 2>"$out/$label.err" || { echo "$label failed" >&2; status=1; continue; }
        read -r wall user sys rss < <(tail -1 "$out/$label.time")
        same=reference
        if [ -z "$first" ]; then first=$label
        elif cmp -s "$out/$first.out" "$out/$label.out"; then same="identical to $first"
        else same="DIFFERENT from $first"; status=1; fi
        printf '%-20s %7s %9.2f %9.2f %9s %9d %10d  %s\n' "$name" "$([ "$t" = 0 ] && echo all || echo "$t")" \
            "$wall" "$(awk "BEGIN{print $user + $sys}")" "$(report_cpu "$out/$label.err")" $((rss / 1024)) \
            "$(grep -vc '^#' "$out/$label.out")" "$same"
    done
done
exit $status
