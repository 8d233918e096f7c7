#!/usr/bin/env bash
# Times zelk-dotplot (PNG and SVG) on the E. coli pair (4.7 Mb each, zelk -d 5 -E 1e-10) and on
# a generated stress case: 300 contigs of 16 kb against E. coli MG1655 with 10^5 alignments.
# Builds the Release tree first. Usage: bench/dotplot.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bash "$here/fetch_genomes.sh" >/dev/null
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" >/dev/null
out=$here/out/dotplot
mkdir -p "$out"
first=$here/data/ecoli_mg1655.fa
"$root/build/zelk" -d 5 -E 1e-10 -o "$out/ecoli.psl" "$first" "$here/data/ecoli_dh1.fa" 2>/dev/null
/usr/bin/python3 - "$first" "$out" <<'PY'
import random, sys
first, out = sys.argv[1], sys.argv[2]
name, size = None, 0
for line in open(first):
    if line.startswith(">"):
        name = line[1:].split()[0]
    else:
        size += len(line.strip())
rng = random.Random(1)
with open(f"{out}/contigs.fa", "w") as f:
    for k in range(300):
        f.write(f">ctg{k}\n" + "".join(rng.choice("ACGT") for _ in range(16000)) + "\n")
with open(f"{out}/stress.paf", "w") as f:
    for i in range(100000):
        k, a, n = rng.randrange(300), rng.randrange(15000), rng.randrange(50, 1000)
        n, t = min(n, 16000 - a), rng.randrange(size - 1000)
        f.write(f"ctg{k}\t16000\t{a}\t{a + n}\t{'+-'[i % 2]}\t{name}\t{size}\t{t}\t{t + n}\t{n - 3}\t{n}\t255\n")
PY
printf '%-34s %8s %8s\n' case format wall_s
for case in "ecoli $here/data/ecoli_dh1.fa $out/ecoli.psl" "stress $out/contigs.fa $out/stress.paf"; do
    set -- $case
    for fmt in png svg; do
        start=$(date +%s.%N)
        "$root/tools/zelk-dotplot" "$first" "$2" "$3" -o "$out/$1.$fmt"
        printf '%-34s %8s %8.2f\n' "$1 ($(grep -vc '^track' "$3") alignments)" "$fmt" \
            "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')"
    done
done
