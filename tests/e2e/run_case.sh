#!/usr/bin/env bash
# Runs one end-to-end case: the built binary with the arguments of <case>/cmd (bash words,
# run from tests/data), compared byte for byte with expected.out, expected.err and
# expected.status. Only the timing figures of the reports are masked before the comparison:
# the elapsed seconds and the CPU-time lines. Every case runs twice, and both standard
# outputs must be identical. With --update the expectations are rewritten instead. Arguments
# after the case folder go before the case's own (the suite runs again with --threads 1).
set -u
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
bin=$1
case_dir=$2
shift 2
extra=("$@")
eval "set -- ${extra[*]:-} $(cat "$case_dir/cmd")"

mask() {
    sed -E -e 's/^(     real-time spent = )[0-9]+s$/\1<masked>s/' \
           -e 's/^(  .* cpu-time =   f:) *[0-9.]+s   r: *[0-9.]+s   total: *[0-9.]+s \[[0-9]+%\]$/\1<masked>/'
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" "$@" >"$tmp/out1" 2>"$tmp/err1"
echo $? >"$tmp/status"
"$bin" "$@" >"$tmp/out2" 2>/dev/null
mask <"$tmp/err1" >"$tmp/err"

if [ $update -eq 1 ]; then
    cp "$tmp/out1" "$case_dir/expected.out"
    cp "$tmp/err" "$case_dir/expected.err"
    cp "$tmp/status" "$case_dir/expected.status"
    exit 0
fi
fail=0
cmp -s "$tmp/out1" "$tmp/out2" || { echo "stdout differs between two runs"; fail=1; }
for f in out err status; do
    src="$tmp/$f"; [ $f = out ] && src="$tmp/out1"
    if ! cmp -s "$src" "$case_dir/expected.$f"; then
        echo "--- expected.$f differs:"
        diff "$case_dir/expected.$f" "$src" | head -40
        fail=1
    fi
done
exit $fail
