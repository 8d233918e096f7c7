#!/usr/bin/env bash
# Peak memory against the number of first-file records: N records of 150 letters (half taken
# from H. pylori SJM180 with 5% substitutions, half random; fixed seed) as the first file,
# H. pylori G27 as the second. Memory should follow the work alive at once, not the number of
# records. Builds the Release tree first unless ZELK names a binary.
# Usage: bench/record_memory.sh [record counts...]     (default 500 1000 2000 40000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(500 1000 2000 40000)
bash "$here/fetch_genomes.sh" >/dev/null
if [ -z "${ZELK:-}" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build" --target zelk >/dev/null
fi
zelk=${ZELK:-$root/build/zelk}
out=$here/out/record_memory
mkdir -p "$out"
second=$here/data/hpylori_g27.fa

make_records() {  # count, file
    python3 - "$1" "$here/data/hpylori_sjm180.fa" >"$2" <<'PY'
import random, sys
n, source = int(sys.argv[1]), sys.argv[2]
genome = "".join(l.strip() for l in open(source) if not l.startswith(">")).upper()
rng = random.Random(11)
for k in range(n):
    if k % 2 == 0:
        at = rng.randrange(len(genome) - 150)
        s = [c if rng.random() >= 0.05 else rng.choice("ACGT") for c in genome[at:at + 150]]
    else:
        s = [rng.choice("ACGT") for _ in range(150)]
    print(f">r{k}\n{''.join(s)}")
PY
}

printf '%-9s %9s %9s %11s %11s\n' records wall_s cpu_s peak_MiB alignments
for n in "${counts[@]}"; do
    first=$out/records_$n.fa
    [ -s "$first" ] || make_records "$n" "$first"
    /usr/bin/time -v "$zelk" -d 3 "$first" "$second" >"$out/$n.tsv" 2>"$out/$n.err" ||
        { printf '%-9s failed: %s\n' "$n" "$(grep -a 'Error' "$out/$n.err" | head -1)"; continue; }
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$out/$n.err")
    cpu=$(awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{printf "%.2f", u+s}' "$out/$n.err")
    mem=$(awk -F': ' '/Maximum resident/{printf "%.1f", $2/1024}' "$out/$n.err")
    alns=$(grep -vc '^#' "$out/$n.tsv" || true)
    printf '%-9s %9s %9s %11s %11s\n' "$n" "$wall" "$cpu" "$mem" "$alns"
done
