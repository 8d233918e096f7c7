#!/usr/bin/env bash
# Times zelk (-d 3, otherwise defaults) on real bacterial genome pairs: wall and CPU
# seconds, peak memory and the number of alignments. Builds the Release tree first.
# Usage: bench/search.sh [extra zelk options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
extra=("$@")
bash "$here/fetch_genomes.sh" >/dev/null
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" >/dev/null
zelk=$root/build/zelk
out=$here/out
mkdir -p "$out"
printf '%-28s %9s %9s %11s %11s\n' pair wall_s cpu_s peak_MiB alignments
for pair in "ecoli_mg1655 ecoli_dh1" "hpylori_g27 hpylori_sjm180"; do
    set -- $pair
    name="$1-vs-$2"
    /usr/bin/time -v "$zelk" -d 3 ${extra[@]+"${extra[@]}"} "$here/data/$1.fa" "$here/data/$2.fa" \
        >"$out/$name.tsv" 2>"$out/$name.err" || { echo "$name failed"; tail "$out/$name.err"; exit 1; }
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$out/$name.err")
    cpu=$(awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{printf "%.2f", u+s}' "$out/$name.err")
    mem=$(awk -F': ' '/Maximum resident/{printf "%.1f", $2/1024}' "$out/$name.err")
    n=$(grep -vc '^#' "$out/$name.tsv" || true)
    printf '%-28s %9s %9s %11s %11s\n' "$name" "$wall" "$cpu" "$mem" "$n"
done
