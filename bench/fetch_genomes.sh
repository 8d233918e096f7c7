#!/usr/bin/env bash
# Fetches the real genomes used by the benchmarks from Debian data packages into
# bench/data/ (git-ignored) and unpacks them as plain FASTA files. Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$here/data
mkdir -p "$data/pkgs"
cd "$data/pkgs"
for pkg in ragout-examples gasic-examples kleborate-examples; do
    if ! ls ${pkg}_*.deb >/dev/null 2>&1; then
        apt-get download "$pkg" 2>/dev/null || { apt-get update -q >/dev/null && apt-get download "$pkg"; }
    fi
    [ -d "x-$pkg" ] || dpkg-deb -x ${pkg}_*.deb "x-$pkg"
done
doc=usr/share/doc
unz() {  # archive, destination; through a .part file so that a broken run leaves no half genome
    [ -s "$data/$2" ] && return
    case $1 in
        *.gz) gzip -dc "$1" >"$data/$2.part" ;;
        *.xz) xz -dc "$1" >"$data/$2.part" ;;
    esac
    mv "$data/$2.part" "$data/$2"
}
r=x-ragout-examples/$doc/ragout/examples
unz $r/E.Coli/references/MG1655-K12.fasta.gz ecoli_mg1655.fa
unz $r/E.Coli/references/DH1.fasta.gz ecoli_dh1.fa
unz $r/H.Pylori/references/G27.fasta.gz hpylori_g27.fa
unz $r/H.Pylori/references/SJM180.fasta.gz hpylori_sjm180.fa
unz $r/S.Aureus/references/COL.fasta.gz saureus_col.fa
unz $r/S.Aureus/references/RF122.fasta.gz saureus_rf122.fa
g=x-gasic-examples/$doc/gasic/examples/genomes
unz $g/dwv.fasta.gz dwv.fa
unz $g/vdv1.fasta.gz vdv1.fa
k=x-kleborate-examples/$doc/kleborate/examples/data
unz $k/MGH78578.fna.xz klebsiella_mgh78578.fa
unz $k/NTUH-K2044.fna.xz klebsiella_ntuh_k2044.fa
ls -la "$data"/*.fa
