#!/usr/bin/env bash
# Memory on repetitive input: k mutated copies (1% substitutions, each copy mutated on its own)
# of H. pylori G27 in one record on each side, for k = 1, 2, 4, 8, 16: wall and CPU seconds,
# peak memory and alignments, at the default thread count and with --threads 1. Peak memory
# should grow no faster than the output.
# usage: bench/copies.sh      (COPIES="1 2 4": the k values; COPIES_THREADS="1 0": thread counts, 0 = default;
#        ZELK=path: another build to measure, e.g. the one before a change; COPIES_CAP=600: seconds
#        a run may take before it is stopped and shown as such; COPIES_OUT=name: bench/out/name)
set -uo pipefail
. "$(dirname "$0")/setup.sh" "${COPIES_OUT:-copies}"
zelk=${ZELK:-$zelk}
cap=${COPIES_CAP:-600}
printf '%4s %8s %9s %9s %9s %10s\n' k threads wall_s cpu_s peak_MiB alignments
for k in ${COPIES:-1 2 4 8 16}; do
    for side in a b; do
        [ -s "$out/k$k.$side.fa" ] && continue
        python3 - "$here/data/hpylori_g27.fa" "$out/k$k.$side.fa" "$k" "$side" <<'PY'
import random, sys
src, dst, k, side = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
seq = "".join(l.strip() for l in open(src) if not l.startswith(">")).upper()
rng = random.Random(1000 * k + (side == "b"))
parts = []
for _ in range(k):
    s = bytearray(seq, "ascii")
    for i in rng.sample(range(len(s)), len(s) // 100):
        s[i] = ord(rng.choice("ACGT".replace(chr(s[i]), "") or "A"))
    parts.append(s.decode())
body = "".join(parts)
with open(dst, "w") as f:
    f.write(">copies_%d_%s\n" % (k, side))
    for i in range(0, len(body), 80):
        f.write(body[i:i + 80] + "\n")
PY
    done
    for t in ${COPIES_THREADS:-0 1}; do
        args=(); [ "$t" != 0 ] && args=(--threads "$t")
        /usr/bin/time -f "%e %U %S %M" -o "$out/k$k.t$t.time" timeout "$cap" "$zelk" "${args[@]}" -d 3 \
            "$out/k$k.a.fa" "$out/k$k.b.fa" >"$out/k$k.t$t.out" 2>"$out/k$k.t$t.err"
        status=$?
        read -r wall user sys rss < <(tail -1 "$out/k$k.t$t.time")
        if [ "$status" != 0 ]; then
            # Stopped at the cap (124), or failed, e.g. under an address-space limit set by the caller.
            printf '%4s %8s %9s %9s %9d %10s\n' "$k" "$([ "$t" = 0 ] && echo all || echo "$t")" \
                "$([ "$status" = 124 ] && echo ">$cap" || echo "$wall")" - $((rss / 1024)) \
                "$([ "$status" = 124 ] && echo stopped || echo "status$status")"
            continue
        fi
        printf '%4s %8s %9.2f %9.2f %9d %10d\n' "$k" "$([ "$t" = 0 ] && echo all || echo "$t")" "$wall" \
            "$(awk "BEGIN{print $user + $sys}")" $((rss / 1024)) "$(grep -vc '^#' "$out/k$k.t$t.out")"
    done
done
