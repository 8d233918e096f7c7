#!/usr/bin/env bash
# Scale check: a generated pair of about 100 Mbp each (bench/make_large_pair.py, from the genomes
# that fetch_genomes.sh unpacks), compared with one heavier seed (26 bits: three 512 MB key
# tables per worker) so that random seed hits stay fewer. Runs twice on every core and once
# pinned to core 0, reports wall time, CPU time and peak memory of each run, and requires the
# three outputs to be byte-identical. SCALE_RUNS=1 runs only the first (timing and memory).
# usage: bench/scale.sh            (SCALE_BP=letters per file, SCALE_SEED=pattern, BUILD=folder)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bp=${SCALE_BP:-100000000}
seed=${SCALE_SEED:-###-#@-##@##-####}
build=${BUILD:-$root/build}
out=$here/out/scale_$bp
mkdir -p "$out"

[ -f "$here/data/ecoli_mg1655.fa" ] || bash "$here/fetch_genomes.sh"
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null
if [ ! -x "$build/zelk" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target zelk >/dev/null

if [ ! -s "$out/first_$bp.fa" ] || [ ! -s "$out/second_$bp.fa" ]; then
    python3 "$here/make_large_pair.py" "$out/first_$bp.fa" "$out/second_$bp.fa" "$bp"
fi

run() {  # run <label> [prefix command...]
    local label=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$out/$label.time" \
        "$@" "$build/zelk" -d 3 -S 0 -p "$seed" "$out/first_$bp.fa" "$out/second_$bp.fa" \
        >"$out/$label.out" 2>"$out/$label.err"
    read -r wall user sys rss <"$out/$label.time"
    printf '%-8s wall %8.1f s   cpu %8.1f s   peak %6d MB   alignments %d\n' \
        "$label" "$wall" "$(awk "BEGIN{print $user + $sys}")" $((rss / 1024)) "$(grep -vc '^#' "$out/$label.out")"
}

echo "pair: $(grep -c '>' "$out/first_$bp.fa") and $(grep -c '>' "$out/second_$bp.fa") records of $bp letters each; seed $seed"
run all1
[ "${SCALE_RUNS:-3}" -eq 1 ] && exit 0
run all2
run core0 taskset -c 0
same=1
for label in all2 core0; do
    cmp -s "$out/all1.out" "$out/$label.out" || { echo "$label differs from all1"; same=0; }
done
[ $same -eq 1 ] && echo "identical: all1, all2, core0"
grep -E 'single hit|chains built|align. detected' "$out/all1.err"
[ $same -eq 1 ]
