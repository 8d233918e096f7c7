#!/usr/bin/env bash
# cmake --install into a temporary prefix: zelk and zelk-convert run from bin/ and print the
# version of project(), and man shows the page, with the usage screen and the converter's help.
# usage: install.sh BUILD_DIR VERSION
set -u
build=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/log" 2>&1 || { echo "FAIL: cmake --install"; cat "$tmp/log"; exit 1; }
[ "$("$tmp/prefix/bin/zelk" -v 2>&1)" = "version $version" ] || { echo "FAIL: installed zelk -v"; fail=1; }
[ "$("$tmp/prefix/bin/zelk-convert" --version)" = "zelk-convert version $version" ] ||
    { echo "FAIL: installed zelk-convert --version"; fail=1; }
"$tmp/prefix/bin/zelk-dotplot" -h | grep -q '^usage: zelk-dotplot ' || { echo "FAIL: installed zelk-dotplot -h"; fail=1; }
page=$tmp/prefix/share/man/man1/zelk.1
[ -f "$page" ] && [ -f "$tmp/prefix/share/man/man1/zelk-convert.1" ] || { echo "FAIL: man pages not installed"; exit 1; }
if command -v man >/dev/null 2>&1; then
    MANWIDTH=100 man -l "$page" >"$tmp/man.txt" 2>"$tmp/man.err" || { echo "FAIL: man -l"; cat "$tmp/man.err"; fail=1; }
    for want in "zelk [options] { file.mfas | file1.mfas file2.mfas }" "-d <int>    0 : Display alignment positions" \
                "usage: zelk-convert [options] FORMAT FIRST.fa SECOND.fa [INPUT]" "READING THE OUTPUTS"; do
        grep -qF -- "$want" "$tmp/man.txt" || { echo "FAIL: the man page lacks: $want"; fail=1; }
    done
    [ -s "$tmp/man.err" ] && { echo "FAIL: man warned:"; cat "$tmp/man.err"; fail=1; }
elif [ "${ZELK_CONSUMERS_REQUIRED:-0}" = 1 ]; then
    echo "FAIL: man is not installed"; fail=1
fi
exit $fail
