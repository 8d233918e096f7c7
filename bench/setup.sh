# Sourced by the benchmarks that time zelk alone: fetches the genomes, builds the Release zelk
# and sets $here, $root, $out (bench/out/NAME, created) and $zelk. Ends the script on failure.
# usage: . "$(dirname "$0")/setup.sh" NAME
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out=$here/out/$1
mkdir -p "$out"
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null
bash "$here/fetch_genomes.sh" >"$out/fetch.log" 2>&1 || { echo "fetching the genomes failed" >&2; exit 1; }
{ cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$root/build" --target zelk; } >"$out/build.log" 2>&1 ||
    { echo "the Release build failed" >&2; tail -20 "$out/build.log" >&2; exit 1; }
zelk=$root/build/zelk
