# Sourced by the end-to-end scripts that make their own inputs:
#   . "$(dirname "$0")/script_setup.sh" <zelk> [sanitizers]
# It sets bin (zelk, an absolute path), sanitize (the sanitizers zelk was built with, or
# nothing), here (the scripts' folder) and tmp (a new folder, removed at exit).
bin=$(realpath "$1")
sanitize=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# built_with <sanitizer>: whether zelk carries it (address, undefined, thread).
built_with() {
    case ",$sanitize," in *",$1,"*) return 0 ;; esac
    return 1
}

# Ends the script as skipped (77) when zelk carries any sanitizer.
skip_under_sanitizers() {
    [ -z "$sanitize" ] || { echo "skipped under sanitizers ($sanitize)"; exit 77; }
}
