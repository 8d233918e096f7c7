#!/usr/bin/env bash
# Times the two passes of the FASTA reader on ~100 Mbp: the E. coli K-12 genome of the Debian
# package ragout-examples, repeated. Data go to bench/data/ (git-ignored), the Release build to
# build-bench/ (or $BUILD_DIR). Usage: bench/load.sh [copies, default 22]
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
