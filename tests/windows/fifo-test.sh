#!/usr/bin/env bash
# FIFOs in the cache, under Wine: made on the Linux side (Windows makes none)
# where a payload file, the record and an old version's record should be.
# No file is opened to wait for a writer, and each start ends (timeout's 124
# would tell a hang). Wine's rename replaces no FIFO, so there a FIFO at a
# payload file's name ends the start with the message for a file that
# cannot be opened for writing, naming it (natively on Linux it is replaced:
# tests/linux); at the record's name the build keeps no record; an old
# version whose record is a FIFO is left.
#
# usage: fifo-test.sh PACKER.exe STUB MAIN_PROGRAM
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
packer=$1 stub=$2 main=$3
work=$(mktemp -d /tmp/quorlin-fifos-XXXXXX)
trap 'rm -rf "$work"' EXIT
wine() { "$here/scripts/wine-run" "$@"; }
source "$here/tests/checks.sh"

mkdir -p "$work/app/data" "$work/appdata"
cp "$main" "$work/app/main.exe"
for v in 1 2; do
    echo "v$v data" > "$work/app/data/x.txt"
    wine "$packer" build "$work/app" --main main.exe -o "$work/v$v.exe" --stub "$stub" --level 1 --quiet \
        --name FifoApp --keep-versions 1 || exit 1
done
export QUORLIN_TEST_LOCALAPPDATA="Z:${work//\//\\}\\appdata"
wine "$work/v1.exe" >/dev/null 2>&1 || { echo "FAIL v1 does not run"; exit 1; }
v1=$(ls -d "$work/appdata/Quorlin/FifoApp/"*)

rm "$v1/data/x.txt"
mkfifo "$v1/data/x.txt"
timeout 60 "$here/scripts/wine-run" "$work/v1.exe" >/dev/null 2>"$work/message"
check "a FIFO at a payload file's name: the start ends, refused" "[ $? -eq 2 ]"
expected="failed to open '$(winpath "$v1")\\data\\x.txt' for writing"
check "a FIFO at a payload file's name: the message names it" 'grep -q -F -- "$expected" "$work/message"'
rm "$v1/data/x.txt"
echo "v1 data" > "$v1/data/x.txt"

rm "$v1/.quorlin-record"
mkfifo "$v1/.quorlin-record"
timeout 60 "$here/scripts/wine-run" "$work/v1.exe" >/dev/null 2>&1
check "a FIFO at the record's name: the start ends" "[ $? -eq 0 ]"

# v1's record is still the FIFO, which Wine could not replace.
timeout 60 "$here/scripts/wine-run" "$work/v2.exe" >/dev/null 2>&1
check "a FIFO at an old version's record: the start ends" "[ $? -eq 0 ]"
check "a FIFO at an old version's record: the folder stays" "[ -f '$v1/main.exe' ]"
report
