#!/usr/bin/env bash
# Rewrites the expectations of every end-to-end case (or of the cases named) from the binary
# given; review the resulting diff like code.
set -eu
bin=$(realpath "$1"); shift
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../data"
if [ $# -eq 0 ]; then set -- "$here"/*/; fi
for c in "$@"; do
    c=$(realpath "$c")
    [ -f "$c/cmd" ] && bash "$here/run_case.sh" --update "$bin" "$c"
done
