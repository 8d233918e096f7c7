#!/usr/bin/env bash
# Checks that speed work changed no result: builds a base revision (default ff3277b, the last
# one whose results changed on purpose: an unbridgeable gap now closes a chain) in a worktree and the current tree, runs both on every benchmark
# pair in formats 1, 2 and 5, and compares standard output byte for byte and the reports with
# only their timing figures masked and the progress dots left out (the two workers' dots
# share the lines in whatever order they come). The base outputs are kept per revision and reused.
# Usage: bench/identity.sh [base-revision]      (IDENTITY_ONLY=text: only pairs holding it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
base_rev=$(git -C "$root" rev-parse --short "${1:-ff3277b}")
out=$here/out/identity
base_tree=$out/tree-$base_rev
base_out=$out/base-$base_rev
mkdir -p "$out" "$base_out" "$out/current"
bash "$here/fetch_genomes.sh" >"$out/fetch.log" 2>&1 || { echo "fetching the genomes failed" >&2; exit 1; }

build() {  # source folder, build folder, extra cmake options
    { cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release "${@:3}" &&
      cmake --build "$2" --target zelk; } >"$out/build.log" 2>&1 ||
        { echo "the build of $1 failed" >&2; tail -20 "$out/build.log" >&2; exit 1; }
}
[ -d "$base_tree" ] || git -C "$root" worktree add --detach "$base_tree" "$base_rev" >/dev/null 2>&1
build "$base_tree" "$base_tree/build" -DZELK_TESTS=OFF
build "$root" "$root/build"

mask() {
    sed -E -e '/^\.+$/d' -e 's/^(     real-time spent = )[0-9]+s$/\1<masked>s/' \
           -e 's/^(  .* cpu-time =   f:) *[0-9.]+s   r: *[0-9.]+s   total: *[0-9.]+s \[[0-9]+%\]$/\1<masked>/'
}
run() {  # binary, output folder, pair name, format, first, second
    "$1" -d "$4" "$5" "$6" >"$2/$3.d$4.out" 2>"$2/$3.d$4.err" || { echo "$3 -d $4 failed ($1)" >&2; exit 1; }
}

status=0
for pair in "dwv vdv1" "hpylori_g27 hpylori_sjm180" "saureus_col saureus_rf122" \
            "ecoli_mg1655 ecoli_dh1" "klebsiella_mgh78578 klebsiella_ntuh_k2044"; do
    set -- $pair
    name=$1-vs-$2
    if [ -n "${IDENTITY_ONLY:-}" ] && [[ $name != *"$IDENTITY_ONLY"* ]]; then continue; fi
    for d in 1 2 5; do
        [ -s "$base_out/$name.d$d.err" ] || run "$base_tree/build/zelk" "$base_out" "$name" $d "$here/data/$1.fa" "$here/data/$2.fa"
        run "$root/build/zelk" "$out/current" "$name" $d "$here/data/$1.fa" "$here/data/$2.fa"
        if cmp -s "$base_out/$name.d$d.out" "$out/current/$name.d$d.out" &&
           cmp -s <(mask <"$base_out/$name.d$d.err") <(mask <"$out/current/$name.d$d.err"); then
            printf '%-44s -d %s  identical (%s bytes)\n' "$name" $d "$(wc -c <"$out/current/$name.d$d.out")"
        else
            printf '%-44s -d %s  DIFFERENT\n' "$name" $d
            status=1
        fi
    done
done
exit $status
