#!/usr/bin/env bash
# A thread that cannot be created ends the run with the thread error and status 1, never a
# crash, a hang or a partial result: first through a real limit on the number of processes
# (ulimit -u; as root the run is moved to the "nobody" user, whom the limit binds), then
# through a preloaded pthread_create that fails on the Nth call, which reaches each creation
# site in turn: the first, second and third helper thread of the pool (--threads 4, so that
# they exist on a machine of any size).
# usage: thread_failure.sh <zelk> <fail_pthread_create.so> [sanitizers]   (77: skipped)
set -u
. "$(dirname "$0")/script_setup.sh" "$1" "${3:-}"
shim=$2
# Sanitizer runtimes make threads of their own and refuse to be preloaded after.
skip_under_sanitizers
chmod 755 "$tmp"
python3 "$here/../tools/make_pair.py" "$tmp/a.fa" "$tmp/b.fa"
chmod 644 "$tmp/a.fa" "$tmp/b.fa"
"$bin" -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/ref" 2>/dev/null || { echo "reference run failed"; exit 1; }
printf '* Error : "cant create thread"\nplease use mono-threaded zelk\n' >"$tmp/message"
fail=0

expect_thread_error() {  # <what>: checks $tmp/out, $tmp/err and the status in $1's caller
    local what=$1 status=$2
    if [ "$status" -ne 1 ]; then echo "$what: status $status, expected 1"; fail=1; fi
    if ! tail -c "$(wc -c <"$tmp/message")" "$tmp/err" | cmp -s - "$tmp/message"; then
        echo "$what: stderr does not end with the thread error"; tail -3 "$tmp/err"; fail=1
    fi
    if [ -s "$tmp/out" ]; then echo "$what: partial output"; fail=1; fi
}

# A real limit: one process for the user, so no thread at all can be made.
if [ "$(id -u)" -eq 0 ]; then
    limited=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    command -v setpriv >/dev/null || limited=()
else
    limited=(env)
fi
if [ ${#limited[@]} -gt 0 ]; then
    "${limited[@]}" bash -c 'ulimit -u 1 && exec "$0" --threads 4 -d 3 "$1" "$2"' "$bin" "$tmp/a.fa" "$tmp/b.fa" \
        >"$tmp/out" 2>"$tmp/err"
    status=$?
    if [ $status -eq 126 ] || [ $status -eq 127 ]; then
        echo "note: ulimit -u part not run (binary not runnable as the limited user)"
    else
        expect_thread_error "ulimit -u 1" $status
    fi
else
    echo "note: ulimit -u part not run (running as root without setpriv)"
fi

# Each creation site in turn.
for n in 1 2 3; do
    ZELK_FAIL_THREAD=$n LD_PRELOAD=$shim "$bin" --threads 4 -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/out" 2>"$tmp/err"
    expect_thread_error "creation $n fails" $?
done
# The shim itself changes nothing when no creation fails.
ZELK_FAIL_THREAD=0 LD_PRELOAD=$shim "$bin" -d 3 "$tmp/a.fa" "$tmp/b.fa" >"$tmp/out" 2>/dev/null
cmp -s "$tmp/out" "$tmp/ref" || { echo "preloaded run without failure differs"; fail=1; }

[ $fail -eq 0 ] && echo "thread failures: all checks passed"
exit $fail
