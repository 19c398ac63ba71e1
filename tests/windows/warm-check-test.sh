#!/usr/bin/env bash
# What a warm start notices, under Wine: the table of changes of
# tests/warm-changes.sh, made between two warm starts to the unpacked files
# of a small application (files in two folders), each followed by a start
# that must leave every file with the payload's bytes, as itself, and run
# the application. The changes are made on the Linux side of Wine's drive:
# Wine shows a file's Unix modification time as its last-write time, its
# Unix change time as its change time and its inode as its file id, so
# `touch -r` sets a last-write time back as SetFileTime would; a Unix link
# to a file is what Wine shows as a file whose handle leads to the target
# (Wine makes no file links of its own). Before each change, a warm start
# that takes the shortcut: it writes no new verified state, which a start
# does after it read or wrote any file.
#
# usage: warm-check-test.sh PACKER.exe STUB MAIN_PROGRAM
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
packer=$1 stub=$2 main=$3
work=$(mktemp -d /tmp/quorlin-warm-XXXXXX)
trap 'rm -rf "$work"' EXIT
wine() { "$here/scripts/wine-run" "$@"; }
source "$here/tests/checks.sh"
unset QUORLIN_VERIFY

app=$work/app
mkdir -p "$app/lib" "$app/data" "$work/appdata"
cp "$main" "$app/main.exe"
head -c 70000 /dev/urandom >"$app/lib/code.bin"
printf 'settings\r\n' >"$app/lib/settings.txt"
head -c 4096 /dev/urandom >"$app/data/table.bin"
printf 'notes\r\n' >"$app/data/notes.txt"
wine "$packer" build "$app" --main main.exe -o "$work/app.exe" --stub "$stub" --level 1 --quiet --name WarmApp ||
    { echo "FAIL the build"; exit 1; }
export QUORLIN_TEST_LOCALAPPDATA="Z:${work//\//\\}\\appdata"
# The probe ends with this code: the application ran.
export QUORLIN_PROBE_EXIT=7

same() {  # DESCRIPTION EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}
# Starts the application; then the tree must be the payload's, byte for
# byte and with no link in it.
start_and_compare() {  # DESCRIPTION
    wine "$work/app.exe" >/dev/null 2>"$work/message"
    same "$1: the application ran" 7 "$?"
    same "$1: the tree holds the payload's bytes" "" \
        "$(diff -r "$app" "$folder" 2>&1 | grep -v '^Only in .*: \.quorlin-')"
    same "$1: no link in the tree" "" "$(find "$folder" -type l)"
}
# A warm start that takes the shortcut: it trusted every file, so it wrote
# no new verified state (the state's file keeps its identity and times).
shortcut_start() {  # DESCRIPTION
    local before
    before=$(cd "$folder" && stat -c '%n %i %s %Y %Z' $(state_files))
    start_and_compare "$1"
    same "$1: the verified state stays as it was" "$before" "$(cd "$folder" && stat -c '%n %i %s %Y %Z' $(state_files))"
    same "$1: the verified state is kept" 1 "$(state_files | wc -l)"
}
wine "$work/app.exe" >/dev/null 2>&1
same "first start: the application ran" 7 "$?"
folder=$(ls -d "$work/appdata/Quorlin/WarmApp/"*)
start_and_compare "warm start"

main_program=main.exe
source "$here/tests/warm-changes.sh"
run_change_table
report
