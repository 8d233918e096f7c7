#!/usr/bin/env bash
# Compares zelk (defaults, -d 2) with other DNA local-alignment tools on real genome pairs, all in
# one run, each tool once on one thread and once with every core (rows "<tool>-all": zelk's
# default, blastn -num_threads, lastal -P, minimap2 -t; lastz has no threads and runs once):
# wall and CPU seconds, peak memory, alignments and the share of
# the first genome they cover, with zelk's ratio to each peer and to the scan floor. Installs the
# peers from Debian when missing, fetches the genomes, builds Release. Outputs go to bench/out/.
# Usage: bench/peers.sh   (PEER_TIMEOUT: seconds per run, default 1200; PEERS_ONLY: run only the
# pairs whose name holds this text, e.g. PEERS_ONLY=dwv)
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

pairs=(
    "dwv vdv1"
    "hpylori_g27 hpylori_sjm180"
    "saureus_col saureus_rf122"
    "ecoli_mg1655 ecoli_dh1"
    "klebsiella_mgh78578 klebsiella_ntuh_k2044"
)
lastz_fields=name1,zstart1,end1,strand1,size1,name2,strand2,zstart2+,end2+,size2,score

# step DIR TOOL STEP STDOUT CMD...: one timed run; the .rc file says how it ended (124: timeout).
step() {
    local dir=$1 tool=$2 name=$3 stdout=$4
    shift 4
    timeout "$limit" /usr/bin/time -v -o "$dir/$tool.$name.time" "$@" >"$stdout" 2>"$dir/$tool.$name.err"
    local rc=$?
    echo "$rc" >"$dir/$tool.$name.rc"
    return "$rc"
}

manifest=$out/manifest.tsv
: >"$manifest"
for pair in "${pairs[@]}"; do
    set -- $pair
    a=$data/$1.fa b=$data/$2.fa name=$1-vs-$2
    if [ -n "${PEERS_ONLY:-}" ] && [[ $name != *"$PEERS_ONLY"* ]]; then continue; fi
    dir=$out/$name
    rm -rf "$dir"
    mkdir -p "$dir/db"
    echo "$name ..." >&2

    step "$dir" zelk run "$dir/zelk.out" "$zelk" --threads 1 -d 2 "$a" "$b"
    printf '%s\tzelk\tblasttab\t%s\trun\n' "$name" "$a" >>"$manifest"
    step "$dir" zelk-all run "$dir/zelk-all.out" "$zelk" -d 2 "$a" "$b"
    printf '%s\tzelk-all\tblasttab\t%s\trun\n' "$name" "$a" >>"$manifest"
    cmp -s "$dir/zelk.out" "$dir/zelk-all.out" || echo "$name: zelk output differs between 1 and $cores threads" >&2

    step "$dir" scan_floor run "$dir/scan_floor.out" "$floor" "$a" "$b"
    printf '%s\tscan_floor\tnone\t%s\trun\n' "$name" "$a" >>"$manifest"

    if step "$dir" blastdb db /dev/null makeblastdb -in "$b" -dbtype nucl -out "$dir/db/blast"; then
        for task in blastn dc-megablast; do
            step "$dir" "blastn-$task" run "$dir/blastn-$task.out" blastn -task "$task" -query "$a" \
                -db "$dir/db/blast" -outfmt 6 -num_threads 1
            step "$dir" "blastn-$task-all" run "$dir/blastn-$task-all.out" blastn -task "$task" -query "$a" \
                -db "$dir/db/blast" -outfmt 6 -num_threads "$cores"
        done
    fi
    for task in blastn dc-megablast; do
        printf '%s\tblastn-%s\tblasttab\t%s\tblastdb.db,run\n' "$name" "$task" "$a" >>"$manifest"
        printf '%s\tblastn-%s-all\tblasttab\t%s\tblastdb.db,run\n' "$name" "$task" "$a" >>"$manifest"
    done

    # The target, lastz's first argument, is the first genome; [multiple] lets it hold many records.
    step "$dir" lastz run "$dir/lastz.out" lastz "$a[multiple,nameparse=darkspace]" "$b" --strand=both \
        --format=general:$lastz_fields
    printf '%s\tlastz\tlastz\t%s\trun\n' "$name" "$a" >>"$manifest"

    if step "$dir" last db /dev/null lastdb "$dir/db/last" "$b"; then
        step "$dir" last run "$dir/last.out" lastal -f TAB "$dir/db/last" "$a"
        step "$dir" last-all run "$dir/last-all.out" lastal -P "$cores" -f TAB "$dir/db/last" "$a"
    fi
    printf '%s\tlast\tlasttab\t%s\tdb,run\n' "$name" "$a" >>"$manifest"
    printf '%s\tlast-all\tlasttab\t%s\tlast.db,run\n' "$name" "$a" >>"$manifest"

    step "$dir" minimap2 run "$dir/minimap2.out" minimap2 -c -x asm20 -t 1 "$a" "$b"
    printf '%s\tminimap2\tpaf\t%s\trun\n' "$name" "$a" >>"$manifest"
    step "$dir" minimap2-all run "$dir/minimap2-all.out" minimap2 -c -x asm20 -t "$cores" "$a" "$b"
    printf '%s\tminimap2-all\tpaf\t%s\trun\n' "$name" "$a" >>"$manifest"

    rm -rf "$dir/db"
done

python3 "$here/peers_table.py" "$manifest" | tee "$out/table.txt"
