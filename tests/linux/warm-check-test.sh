#!/usr/bin/env bash
# What a warm start notices, natively: a small application (files in two
# folders) is started once (it unpacks) and again (warm: nothing to do);
# then each row of the table changes the unpacked tree between two warm
# starts, and the start after it must leave every file with the payload's
# bytes, as itself (no link), and run the application. The rows are changes
# a warm start that trusts what the file system says about a file, without
# reading it, must still see: a byte flipped with the last-write time set
# back, the same size written by another program, a file replaced by rename
# with the same size and times, a file deleted, a link in place of a file,
# and the launcher's own records damaged.
# Then, counted with strace: QUORLIN_VERIFY=full opens every one of the
# application's files.
#   warm-check-test.sh PACKER LINUX_LAUNCHER PROBE
set -uo pipefail
pack=$1 stub=$2 probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
unset XDG_RUNTIME_DIR QUORLIN_VERIFY

source "$(dirname "$0")/checks.sh"

app=$work/app
mkdir -p "$app/lib" "$app/data"
cp "$probe" "$app/probe"
head -c 70000 /dev/urandom >"$app/lib/code.bin"
printf 'settings\n' >"$app/lib/settings.txt"
head -c 4096 /dev/urandom >"$app/data/table.bin"
printf 'notes\n' >"$app/data/notes.txt"
"$pack" build "$app" -m probe -o "$work/app.run" --stub "$stub" -q || { echo "FAIL: build"; exit 1; }
build_id=$("$pack" info --json "$work/app.run" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')
folder=$work/cache/Quorlin/app.run/$build_id

# Starts the application, which ends with 7 when it ran; true when it did
# and the tree is the payload's, byte for byte and with no link in it.
start_and_compare() {  # DESCRIPTION
    "$work/app.run" exit 7 >/dev/null 2>"$work/message"
    check "$1: the application ran" 7 "$?"
    check "$1: the tree holds the payload's bytes" "" \
        "$(diff -r "$app" "$folder" 2>&1 | grep -v '^Only in .*: \.quorlin-')"
    check "$1: no link in the tree" "" "$(find "$folder" -type l)"
}
start_and_compare "first start"
start_and_compare "warm start"

same() { check "$@"; }
main_program=probe
source "$(dirname "$0")/../warm-changes.sh"
run_change_table

# The application's files a start opens (read, written or otherwise), from
# the descriptors strace names, one per line, sorted, in $work/opened.
traced_start() {  # DESCRIPTION, then env's arguments for the start
    local what=$1
    shift
    env "$@" strace -f -y -qq -e trace=openat,open,creat -o "$work/trace" "$work/app.run" exit 7 >/dev/null 2>&1
    check "$what: the application ran" 7 "$?"
    sed -n 's/.* = [0-9]*<\(.*\)>$/\1/p' "$work/trace" | while read -r path; do
        case $path in "$folder"/*) [ -f "$path" ] && echo "${path#"$folder"/}" ;; esac
    done | grep -v '^\.quorlin-\|/\.quorlin-' | sort -u >"$work/opened"
}
all_files=$(cd "$app" && find . -type f | sed 's|^\./||' | sort)
if command -v strace >/dev/null; then
    start_and_compare "before the traced starts"
    traced_start "a traced start with QUORLIN_VERIFY=full" QUORLIN_VERIFY=full
    check "QUORLIN_VERIFY=full opens every one of them" "$all_files" "$(cat "$work/opened")"
else
    fail "strace is missing (scripts/setup installs it)"
fi

echo "linux warm check: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
