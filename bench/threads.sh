#!/usr/bin/env bash
# Scaling with the thread count: every genome pair at --threads 1, 2, 4, 8 and all cores (and
# once pinned to core 0 with the default count): wall and CPU seconds, peak memory, the speed-up
# over one thread and the memory ratio, the CPU total of the report's cpu-time lines beside
# the process's user + system time, and every output compared byte for byte with the
# one-thread run (standard output; the reports with the timing lines masked). Builds Release.
# usage: bench/threads.sh      (THREADS_ONLY=text: only pairs holding it; FORMAT=-d value, 2)
set -uo pipefail
. "$(dirname "$0")/setup.sh" threads
cores=$(nproc)
fmt=${FORMAT:-2}
mask() {
    sed -E -e '/^\.+$/d' -e 's/\.+//g' -e 's/^(     real-time spent = )[0-9]+s$/\1<masked>s/' \
           -e 's/^(  .* cpu-time =   f:) *[0-9.]+s   r: *[0-9.]+s   total: *[0-9.]+s \[[0-9]+%\]$/\1<masked>/'
}
reports() { mask | awk '/^-{79}$/{r=1} r'; }
report_cpu() { awk '/ cpu-time = .*total:/ {sub(/s$/, "", $(NF-1)); t += $(NF-1)} END {printf "%.2f", t}' "$1"; }
status=0
printf '%-44s %8s %9s %9s %9s %8s %7s %9s  %s\n' pair threads wall_s cpu_s peak_MiB speedup mem_x report_s output
for pair in "dwv vdv1" "hpylori_g27 hpylori_sjm180" "saureus_col saureus_rf122" \
            "ecoli_mg1655 ecoli_dh1" "klebsiella_mgh78578 klebsiella_ntuh_k2044"; do
    set -- $pair
    name=$1-vs-$2
    if [ -n "${THREADS_ONLY:-}" ] && [[ $name != *"$THREADS_ONLY"* ]]; then continue; fi
    base_wall=0 base_mem=0
    for t in 1 2 4 8 "$cores" core0; do
        args=(--threads "$t"); prefix=()
        [ "$t" = core0 ] && { args=(); prefix=(taskset -c 0); }
        label=$name.t$t
        /usr/bin/time -f "%e %U %S %M" -o "$out/$label.time" "${prefix[@]}" "$zelk" "${args[@]}" -d "$fmt" \
            "$here/data/$1.fa" "$here/data/$2.fa" >"$out/$label.out" 2>"$out/$label.err"
        read -r wall user sys rss <"$out/$label.time"
        mib=$((rss / 1024))
        [ "$t" = 1 ] && { base_wall=$wall; base_mem=$mib; }
        same=identical
        if [ "$t" != 1 ]; then
            if ! cmp -s "$out/$name.t1.out" "$out/$label.out" ||
               ! cmp -s <(reports <"$out/$name.t1.err") <(reports <"$out/$label.err"); then
                same=DIFFERENT; status=1
            fi
        fi
        printf '%-44s %8s %9.2f %9.2f %9d %8.2f %7.2f %9s  %s\n' "$name" "$t" "$wall" \
            "$(awk "BEGIN{print $user + $sys}")" "$mib" "$(awk "BEGIN{print $base_wall / $wall}")" \
            "$(awk "BEGIN{print $mib / $base_mem}")" "$(report_cpu "$out/$label.err")" "$same"
    done
done
exit $status
