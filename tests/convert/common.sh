# Sourced by the converter tests: arguments ZELK CONVERT, then FIRST SECOND pairs (relative to
# the working folder). need TOOL... exits 77 (skipped) when a consumer is missing, or fails when
# ZELK_CONSUMERS_REQUIRED=1 (CI installs them all). each_pair FUNCTION runs zelk -d 5 on every
# pair into $tmp/NAME.psl (or takes $ZELK_PSL_DIR/FIRST--SECOND.psl when it exists, as the
# bench does for large pairs) and calls FUNCTION FIRST SECOND PSL.
zelk=$1
convert=$2
shift 2
pairs=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 && continue
        if [ "${ZELK_CONSUMERS_REQUIRED:-0}" = 1 ]; then
            echo "FAIL: $tool is not installed"; exit 1
        fi
        echo "$tool not available: skipped"; exit 77
    done
}

# The Python 3 that has Biopython (a Debian package lives under /usr/bin).
biopython() {
    for p in python3 /usr/bin/python3; do
        if command -v "$p" >/dev/null 2>&1 && "$p" -c "import Bio.SearchIO, Bio.AlignIO" >/dev/null 2>&1; then
            py=$p; return
        fi
    done
    [ "${ZELK_CONSUMERS_REQUIRED:-0}" = 1 ] && { echo "FAIL: Biopython is not installed"; exit 1; }
    echo "Biopython not available: skipped"; exit 77
}

each_pair() {
    local k=0
    while [ $k -lt ${#pairs[@]} ]; do
        local first=${pairs[$k]} second=${pairs[$((k + 1))]}
        local psl=$tmp/pair$k.psl
        local kept=${ZELK_PSL_DIR:-/nonexistent}/$(basename "$first")--$(basename "$second").psl
        if [ -f "$kept" ]; then
            cp "$kept" "$psl"
        elif ! "$zelk" -d 5 "$first" "$second" >"$psl" 2>"$tmp/zelk.err"; then
            echo "FAIL: zelk -d 5 $first $second"; tail -3 "$tmp/zelk.err"; fail=1
        elif ! grep -qv '^track' "$psl"; then
            echo "FAIL: no alignment between $first and $second"; fail=1
        else
            "$1" "$first" "$second" "$psl"
        fi
        k=$((k + 2))
    done
}

# convert FORMAT FIRST SECOND PSL OUT: fails the test when the converter does.
convert_to() {
    "$convert" "$1" "$2" "$3" "$4" >"$5" 2>"$tmp/convert.err" && return 0
    echo "FAIL: zelk-convert $1 $2 $3:"; cat "$tmp/convert.err"; fail=1; return 1
}
