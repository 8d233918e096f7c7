#!/usr/bin/env bash
# gzip inputs, found by content whatever their name: one member (levels 1 and 9), several
# members, BGZF, through a pipe and through "-". Each must give the same standard output and the
# same standard error (warnings with their line numbers, reports) as the plain file of the same
# name; standard input as well. Corrupt, truncated and unsupported compressed files end with
# one error line and status 1.
# usage: compressed_inputs.sh <zelk>   (run from tests/data)
set -u
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
mkdir "$tmp/plain" "$tmp/gz"
python3 "$here/../tools/make_pair.py" "$tmp/a.fa" "$tmp/b.fa"
# Refused bytes deep in both files, so that the warnings carry large line numbers.
python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
for name, bad in (("a.fa", "*"), ("b.fa", "-")):
    lines = open(f"{tmp}/{name}").read().split("\n")
    for at in (len(lines) * 2 // 3, len(lines) - 3):
        if lines[at] and lines[at][0] not in ">#:":
            lines[at] = lines[at][:5] + bad + lines[at][5:]
    open(f"{tmp}/plain/{name}", "w").write("\n".join(lines))
PY
mask() {
    sed -E -e 's/^(     real-time spent = )[0-9]+s$/\1<masked>s/' -e '/^\.+$/d' \
           -e 's/^(  .* cpu-time =   f:) *[0-9.]+s   r: *[0-9.]+s   total: *[0-9.]+s \[[0-9]+%\]$/\1<masked>/'
}
run() {  # run <folder> <output name> <arguments...>: stdout, masked stderr and status kept
    local dir=$1 name=$2; shift 2
    (cd "$dir" && "$bin" -d 2 "$@" >"$tmp/$name.out" 2>"$tmp/$name.err.raw"; echo $? >"$tmp/$name.status")
    mask <"$tmp/$name.err.raw" >"$tmp/$name.err"
}
same() {  # same <what> <name> <reference name> [out]: outputs equal (and stderr unless "out")
    local what=$1 got=$2 ref=$3 only=${4:-}
    for f in out status $([ -z "$only" ] && echo err); do
        cmp -s "$tmp/$got.$f" "$tmp/$ref.$f" || { echo "$what: $f differs"; diff "$tmp/$ref.$f" "$tmp/$got.$f" | head -5; fail=1; }
    done
}
run "$tmp/plain" ref a.fa b.fa
grep -q 'invalid character' "$tmp/ref.err" && [ -s "$tmp/ref.out" ] || { echo "reference run: no warning or no output"; fail=1; }

bgzf() {  # bgzf <in> <out>: blocks of 65280 bytes, each a gzip member with its BC field, then the EOF block
    python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for k in range(0, len(data), 65280):
        block = data[k:k + 65280]
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(block) + c.flush()
        out.write(b"\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0" + struct.pack("<H", len(body) + 25))
        out.write(body + struct.pack("<II", zlib.crc32(block), len(block)))
    out.write(bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000"))
PY
}
for form in level1 level9 members bgzf; do
    for f in a.fa b.fa; do
        case $form in
        level1) gzip -1 -c "$tmp/plain/$f" >"$tmp/gz/$f" ;;
        level9) gzip -9 -c "$tmp/plain/$f" >"$tmp/gz/$f" ;;
        members) split -n 3 --filter='gzip -c' "$tmp/plain/$f" >"$tmp/gz/$f" ;;
        bgzf) bgzf "$tmp/plain/$f" "$tmp/gz/$f" ;;
        esac
    done
    cp "$tmp/plain/b.fa" "$tmp/gz/b.plain"
    cp "$tmp/plain/a.fa" "$tmp/gz/a.plain"
    run "$tmp/gz" both a.fa b.fa
    same "$form, both files" both ref
    (cd "$tmp/gz" && mv b.fa b.gz && cp b.plain b.fa)
    run "$tmp/gz" first a.fa b.fa
    same "$form, first file" first ref
    (cd "$tmp/gz" && mv a.fa a.gz && cp a.plain a.fa && cp b.gz b.fa)
    run "$tmp/gz" second a.fa b.fa
    same "$form, second file" second ref
    (cd "$tmp/gz" && cp a.gz a.fa)
done
# Text far larger than 8 times its gzip size (a record of N): sized from the last member's
# length field when there is one member; grown when a large member comes before a small one.
python3 - "$tmp/plain/n.fa" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write(">n\n" + ("N" * 79 + "\n") * 50_000)
PY
cat "$tmp/plain/n.fa" "$tmp/plain/a.fa" >"$tmp/plain/c.fa"
gzip -9 -c "$tmp/plain/c.fa" >"$tmp/gz/c.fa"
run "$tmp/plain" refc c.fa b.fa
run "$tmp/gz" onec c.fa b.fa
same "one highly compressed member" onec refc
{ gzip -9 -c "$tmp/plain/n.fa"; gzip -c "$tmp/plain/a.fa"; } >"$tmp/gz/c.fa"
run "$tmp/gz" twoc c.fa b.fa
same "a highly compressed member, then another" twoc refc

# Pipes and standard input: the names differ ("-", /dev/fd/N), the output does not.
(cd "$tmp/gz" && "$bin" -d 2 a.fa - <b.fa >"$tmp/stdin.out" 2>/dev/null; echo $? >"$tmp/stdin.status")
same "gzip on standard input" stdin ref out
(cd "$tmp/gz" && "$bin" -d 2 <(cat a.fa) b.fa >"$tmp/pipe.out" 2>/dev/null; echo $? >"$tmp/pipe.status")
same "gzip through a pipe" pipe ref out
(cd "$tmp/plain" && "$bin" -d 2 - b.fa <a.fa >"$tmp/plainstdin.out" 2>/dev/null; echo $? >"$tmp/plainstdin.status")
same "plain standard input" plainstdin ref out
# One-file mode from standard input.
(cd "$tmp/plain" && "$bin" -d 2 b.fa >"$tmp/one.out" 2>/dev/null; echo $? >"$tmp/one.status")
(cd "$tmp/gz" && "$bin" -d 2 - <b.fa >"$tmp/onestdin.out" 2>/dev/null; echo $? >"$tmp/onestdin.status")
same "one gzip file on standard input" onestdin one out

refused() {  # refused <what> <expected line (ERE)> <file>: one error line, status 1, no output
    local what=$1 line=$2 file=$3
    (cd "$tmp" && "$bin" -d 2 plain/a.fa "$file" >"$tmp/bad.out" 2>"$tmp/bad.err")
    local status=$?
    [ $status -eq 1 ] || { echo "$what: status $status"; fail=1; }
    [ ! -s "$tmp/bad.out" ] || { echo "$what: output written"; fail=1; }
    grep -Eq "$line" "$tmp/bad.err" && [ "$(grep -c '^\* Error' "$tmp/bad.err")" -eq 1 ] ||
        { echo "$what: error line"; cat "$tmp/bad.err" | head -3; fail=1; }
}
size=$(stat -c %s "$tmp/gz/b.gz")
head -c $((size / 2)) "$tmp/gz/b.gz" >"$tmp/truncated.fa"
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[len(d) // 2] ^= 0x5a; open(sys.argv[2], "wb").write(d)' \
    "$tmp/gz/b.gz" "$tmp/corrupt.fa"
corrupt='^\* Error : "file "[^"]+" : corrupt or truncated gzip data" $'
refused "truncated gzip" "$corrupt" truncated.fa
refused "corrupt gzip" "$corrupt" corrupt.fa
refused "truncated gzip through a pipe" "$corrupt" <(cat "$tmp/truncated.fa")
for tool in bzip2 xz zstd; do
    command -v $tool >/dev/null || continue
    $tool -c "$tmp/plain/b.fa" >"$tmp/b.$tool" 2>/dev/null
    refused "$tool" "^\\* Error : \"file \"b.$tool\" is $tool-compressed, which cannot be read: decompress it first \\(gzip is read as it is\\)\" \$" "b.$tool"
done

[ $fail -eq 0 ] && echo "compressed inputs: all checks passed"
exit $fail
