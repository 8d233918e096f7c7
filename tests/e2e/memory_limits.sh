#!/usr/bin/env bash
# Under a low address-space limit (ulimit -v) the large tables cannot be had: the run must end
# with the allocation-failure line (or, where the limit refuses a thread stack, the thread
# error) and status 1, or finish with the output of an unlimited run; never a crash or a torn,
# doubled message. The limits sweep the allocations from the read buffer to the DP buffers and
# the key index, finely where the index and the scan tables are taken; then the same with one
# 24-bit seed, whose index takes memory in proportion to the words, not to 2^24. Two threads,
# as the limits are set for: each further thread reserves a stack and an arena up front.
# usage: memory_limits.sh <zelk> [sanitizers]   (77: skipped under sanitizers, which need a
# huge address space)
set -u
. "$(dirname "$0")/script_setup.sh" "$@"
skip_under_sanitizers
python3 "$here/../tools/make_pair.py" "$tmp/a.fa" "$tmp/b.fa"
heavy="###-#@-##@##-###"
"$bin" --threads 2 -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/ref" 2>/dev/null || { echo "reference run failed"; exit 1; }
"$bin" --threads 2 -d 3 -p "$heavy" "$tmp/a.fa" "$tmp/b.fa" >"$tmp/ref_heavy" 2>/dev/null || { echo "reference run failed"; exit 1; }
# Some function names carry their own quotes: ""Assemble"()".
alloc_line='^\* Error : allocation failed "[^"]+", function "("[^"]+"|[^"]+)\(\)"$'
thread_line='^\* Error : "cant create thread"$'
fail=0 refused=0 key_refused=0

try() {  # try <limit in KB> <reference> [options...]
    local limit=$1 ref=$2; shift 2
    (ulimit -v "$limit" && exec "$bin" --threads 2 -d 3 "$@" "$tmp/a.fa" "$tmp/b.fa") >"$tmp/out" 2>"$tmp/err"
    local status=$?
    if [ $status -eq 0 ]; then
        cmp -s "$tmp/out" "$ref" || { echo "-v $limit: finished with a different output"; fail=1; }
        return
    fi
    # Below the loader's own needs the program never starts: not a run of ours.
    grep -q 'error while loading shared libraries' "$tmp/err" && return
    local errors
    errors=$(grep -a -c '^\* Error' "$tmp/err")
    if [ $status -ne 1 ] || [ "$errors" -ne 1 ]; then
        echo "-v $limit $*: status $status, $errors error lines"; tail -3 "$tmp/err"; fail=1; return
    fi
    if grep -a -Eq "$alloc_line" "$tmp/err"; then
        refused=$((refused + 1))
        grep -a -q 'CreateKeyList()' "$tmp/err" && key_refused=$((key_refused + 1))
    elif ! grep -a -Eq "$thread_line" "$tmp/err"; then
        echo "-v $limit $*: no allocation or thread error line"; tail -3 "$tmp/err"; fail=1
    fi
    [ -s "$tmp/out" ] && { echo "-v $limit $*: partial output"; fail=1; }
}

for limit in 6000 8000 10000 12000 15000 20000 30000 45000 60000 $(seq 70000 2500 130000) 160000; do
    try $limit "$tmp/ref"
done
for limit in $(seq 80000 5000 130000) 200000; do
    try $limit "$tmp/ref_heavy" -p "$heavy"
done
# The sweep must have reached the allocation failures, the key tables among them.
[ $refused -ge 3 ] || { echo "only $refused runs reached an allocation failure"; fail=1; }
[ $key_refused -ge 1 ] || { echo "no run reached the key-table allocation failure"; fail=1; }
[ $fail -eq 0 ] && echo "memory limits: $refused allocation failures, $key_refused in the key index; all checks passed"
exit $fail
