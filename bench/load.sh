#!/usr/bin/env bash
# Times the two passes of the FASTA reader on ~100 Mbp: the E. coli K-12 genome of the Debian
# package ragout-examples, repeated. Data go to bench/data/ (git-ignored), the Release build to
# build-bench/ (or $BUILD_DIR). Then the whole load of the same file gzipped (gzip -6), next to
# gzip -dc of it to /dev/null: the load may cost at most 1.5 times the decompression.
# Usage: bench/load.sh [copies, default 22]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
data=$root/bench/data
build=${BUILD_DIR:-$root/build-bench}
copies=${1:-22}
big=$data/ecoli_x$copies.fa

mkdir -p "$data"
genome=$data/pkg/usr/share/doc/ragout/examples/E.Coli/references/MG1655-K12.fasta.gz
if [ ! -f "$genome" ]; then
    (cd "$data" && { apt-get download -qq ragout-examples 2>/dev/null || { apt-get update -qq && apt-get download -qq ragout-examples; }; })
    dpkg-deb -x "$data"/ragout-examples_*.deb "$data/pkg"
fi
if [ ! -f "$big" ]; then
    zcat "$genome" > "$data/ecoli.fa"
    for _ in $(seq "$copies"); do cat "$data/ecoli.fa"; done > "$big.part"
    mv "$big.part" "$big"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF >/dev/null
cmake --build "$build" --target load_bench >/dev/null
"$build/bench/load_bench" "$big"

[ -f "$big.gz" ] || { gzip -6 -c "$big" >"$big.gz.part" && mv "$big.gz.part" "$big.gz"; }
"$build/bench/load_bench" --whole "$big" 5
line=$("$build/bench/load_bench" --whole "$big.gz" 5)
echo "$line"
python3 - "$big.gz" "${line##*: }" <<'EOF'
import subprocess, sys, time
best = 1e300
for _ in range(5):
    t = time.perf_counter()
    subprocess.run(["gzip", "-dc", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
    best = min(best, time.perf_counter() - t)
load = float(sys.argv[2].split()[0])
print(f"gzip -dc to /dev/null, best of 5: {best:.3f} s; gzip load / gzip -dc = {load / best:.2f} (goal: at most 1.5)")
EOF
