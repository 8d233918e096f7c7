#!/usr/bin/env bash
# Compares zelk (defaults, -d 2, and each recipe of the README) with other DNA local-alignment
# tools on real genome pairs and a simulated divergent pair, all in one run, each tool once on
# one thread and once with every core (rows "<tool>-all": zelk's default, blastn -num_threads,
# lastal -P, minimap2 -t; lastz has no threads and runs once; the recipes run on every core):
# wall and CPU seconds, peak memory, alignments, the share of the first genome they cover
# and, on the simulated pair, the share of the true aligned pairs found, with zelk's ratio to each
# peer and to the scan floor. Installs the peers from Debian when missing, fetches the genomes,
# builds Release. Outputs go to bench/out/.
# Usage: bench/peers.sh   (PEER_TIMEOUT: seconds per run, default 1200; PEERS_ONLY: run only the
# pairs whose name holds this text, e.g. PEERS_ONLY=dwv; PEERS_SKIP: tools left out, e.g.
# PEERS_SKIP="lastz blastn" for the recipe rows alone)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
data=$here/data
out=$here/out
limit=${PEER_TIMEOUT:-1200}
cores=$(nproc)
mkdir -p "$out"

need=()
for tool in blastn:ncbi-blast+ lastz:lastz lastal:last-align minimap2:minimap2 /usr/bin/time:time; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}" >&2
    { apt-get update -q && apt-get install -y "${need[@]}"; } >"$out/apt.log" 2>&1 ||
        echo "install failed (see bench/out/apt.log); the missing peers will show as failed" >&2
fi
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is required" >&2; exit 1; }
bash "$here/fetch_genomes.sh" >"$out/fetch.log" 2>&1 || { echo "fetching the genomes failed" >&2; tail "$out/fetch.log" >&2; exit 1; }
{ cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$root/build" --target zelk scan_floor; } >"$out/build.log" 2>&1 ||
    { echo "the Release build failed" >&2; tail -20 "$out/build.log" >&2; exit 1; }
zelk=$root/build/zelk
floor=$root/build/bench/scan_floor
[ -s "$data/sim75_truth.txt" ] ||
    python3 "$here/make_divergent_pair.py" "$data/sim75_first.fa" "$data/sim75_second.fa" "$data/sim75_truth.txt"

# The README's recipes: name and options (the default recipe is the plain zelk row).
recipes=(
    "close:-p ####-#@-##@###,####--#-#--#-####"
    "divergent:-m 35"
)

pairs=(
    "dwv vdv1"
    "hpylori_g27 hpylori_sjm180"
    "saureus_col saureus_rf122"
    "ecoli_mg1655 ecoli_dh1"
    "klebsiella_mgh78578 klebsiella_ntuh_k2044"
    "sim75_first sim75_second"
)
lastz_fields=name1,zstart1,end1,strand1,size1,name2,strand2,zstart2+,end2+,size2,score

# step DIR TOOL STEP STDOUT CMD...: one timed run; the .rc file says how it ended (124: timeout).
# A tool whose name starts with a word of PEERS_SKIP does not run and leaves no row.
step() {
    local dir=$1 tool=$2 name=$3 stdout=$4
    shift 4
    skipped "$tool" && return 1
    timeout "$limit" /usr/bin/time -v -o "$dir/$tool.$name.time" "$@" >"$stdout" 2>"$dir/$tool.$name.err"
    local rc=$?
    echo "$rc" >"$dir/$tool.$name.rc"
    return "$rc"
}

skipped() {
    local word
    for word in ${PEERS_SKIP:-}; do [[ $1 == "$word"* ]] && return 0; done
    return 1
}
row() {  # manifest line, unless its tool was skipped
    skipped "$2" || printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$manifest"
}

manifest=$out/manifest.tsv
: >"$manifest"
for pair in "${pairs[@]}"; do
    set -- $pair
    a=$data/$1.fa b=$data/$2.fa name=$1-vs-$2
    if [ -n "${PEERS_ONLY:-}" ] && [[ $name != *"$PEERS_ONLY"* ]]; then continue; fi
    truth=
    [ "$1" = sim75_first ] && truth=$data/sim75_truth.txt
    dir=$out/$name
    rm -rf "$dir"
    mkdir -p "$dir/db"
    echo "$name ..." >&2

    step "$dir" zelk run "$dir/zelk.out" "$zelk" --threads 1 -d 2 "$a" "$b"
    row "$name" zelk blasttab "$a" run "$truth"
    step "$dir" zelk-all run "$dir/zelk-all.out" "$zelk" -d 2 "$a" "$b"
    row "$name" zelk-all blasttab "$a" run "$truth"
    cmp -s "$dir/zelk.out" "$dir/zelk-all.out" || echo "$name: zelk output differs between 1 and $cores threads" >&2
    for recipe in "${recipes[@]}"; do
        read -r -a options <<<"${recipe#*:}"
        step "$dir" "zelk-${recipe%%:*}-all" run "$dir/zelk-${recipe%%:*}-all.out" "$zelk" -d 2 "${options[@]}" "$a" "$b"
        row "$name" "zelk-${recipe%%:*}-all" blasttab "$a" run "$truth"
    done

    step "$dir" scan_floor run "$dir/scan_floor.out" "$floor" "$a" "$b"
    row "$name" scan_floor none "$a" run ""

    if step "$dir" blastdb db /dev/null makeblastdb -in "$b" -dbtype nucl -out "$dir/db/blast"; then
        for task in blastn dc-megablast; do
            step "$dir" "blastn-$task" run "$dir/blastn-$task.out" blastn -task "$task" -query "$a" \
                -db "$dir/db/blast" -outfmt 6 -num_threads 1
            step "$dir" "blastn-$task-all" run "$dir/blastn-$task-all.out" blastn -task "$task" -query "$a" \
                -db "$dir/db/blast" -outfmt 6 -num_threads "$cores"
        done
    fi
    for task in blastn dc-megablast; do
        row "$name" "blastn-$task" blasttab "$a" blastdb.db,run "$truth"
        row "$name" "blastn-$task-all" blasttab "$a" blastdb.db,run "$truth"
    done

    # The target, lastz's first argument, is the first genome; [multiple] lets it hold many records.
    step "$dir" lastz run "$dir/lastz.out" lastz "$a[multiple,nameparse=darkspace]" "$b" --strand=both \
        --format=general:$lastz_fields
    row "$name" lastz lastz "$a" run "$truth"

    if step "$dir" last db /dev/null lastdb "$dir/db/last" "$b"; then
        step "$dir" last run "$dir/last.out" lastal -f TAB "$dir/db/last" "$a"
        step "$dir" last-all run "$dir/last-all.out" lastal -P "$cores" -f TAB "$dir/db/last" "$a"
    fi
    row "$name" last lasttab "$a" db,run "$truth"
    row "$name" last-all lasttab "$a" last.db,run "$truth"

    step "$dir" minimap2 run "$dir/minimap2.out" minimap2 -c -x asm20 -t 1 "$a" "$b"
    row "$name" minimap2 paf "$a" run "$truth"
    step "$dir" minimap2-all run "$dir/minimap2-all.out" minimap2 -c -x asm20 -t "$cores" "$a" "$b"
    row "$name" minimap2-all paf "$a" run "$truth"

    rm -rf "$dir/db"
done

python3 "$here/peers_table.py" "$manifest" | tee "$out/table.txt"
