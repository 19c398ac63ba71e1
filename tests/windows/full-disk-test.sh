#!/usr/bin/env bash
# A real full disk under the unpack directory: a 1 MiB tmpfs mounted where the
# launcher writes. The write failure must give the system-error line with the
# system's code and exit code 2, and leave nothing of the entries after the
# failing one (their files are written on other threads meanwhile); the next
# run, with room, must repair the cache and start the child, and a run after
# damage to the cache must repair what was damaged. Needs root and mount;
# exits 77 (skipped) without.
#
# usage: full-disk-test.sh PACKER.exe STUB MAIN_PROGRAM
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
packer=$1 stub=$2 main=$3
work=$(mktemp -d /tmp/quorlin-full-disk-XXXXXX)
unpack=$work/appdata/Quorlin
cleanup() { umount "$unpack" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$unpack" "$work/app"
if ! mount -t tmpfs -o size=1m tmpfs "$unpack" 2>/dev/null; then
    echo "skipped: cannot mount a small file system here (needs root)"
    exit 77
fi
cp "$main" "$work/app/main.exe"
head -c 3000000 /dev/urandom > "$work/app/big.bin"
echo small > "$work/app/small.txt"
wine() { "$here/scripts/wine-run" "$@"; }
wine "$packer" build "$work/app" --main main.exe -o "$work/app.exe" --stub "$stub" --level 1 --quiet --unpack-dir '{CACHE_DIR}\Quorlin\app' || exit 1
export QUORLIN_TEST_LOCALAPPDATA="Z:${work//\//\\}\\appdata"
checks=0 failures=0
# Every check is counted; a failed one is also told.
counted() { checks=$((checks + 1)); }
fail() { failures=$((failures + 1)); }
wine "$work/app.exe" > "$work/out" 2> "$work/err"
code=$?
echo "full disk: exit code $code, standard error: $(cat "$work/err")"
counted; [ "$code" = 2 ] || { echo "FAIL exit code $code, expected 2"; fail; }
# The system's text keeps its line break, so the line closes on the next one.
counted; tr -d '\r' < "$work/err" | tr '\n' '|' | grep -q -E "^Error, couldn't unpack file to target path\. \(\[Error (112|39)\] [^|]+\|\)\|$" ||
    { echo "FAIL no system-error line for the full disk"; fail; }
counted; [ ! -s "$work/out" ] || { echo "FAIL the child ran: $(cat "$work/out")"; fail; }
# small.txt follows big.bin in the payload: the serial order never reaches
# it. Files are written several at once, so big.bin may fill the disk while
# main.exe is still written: then main.exe's write is the first failure in
# payload order, and big.bin is removed again. Either way nothing stands
# that the serial order would not have written. (The start's own marks,
# .quorlin-*, are not the payload's.)
payload_files() { ls -A "$unpack/app" | grep -v '^\.quorlin-'; }
left=$(payload_files)
counted; [ "$left" = "$(printf 'big.bin\nmain.exe')" ] || [ "$left" = main.exe ] ||
    { echo "FAIL after the failure the folder holds: $left"; fail; }

# Room again: the same file system grown, with what the failed run left in
# it (a partly written file); the next run repairs it.
mount -o remount,size=16m "$unpack" || { echo "FAIL cannot grow the file system"; exit 1; }
wine "$work/app.exe" > "$work/out" 2> "$work/err"
code=$?
counted; [ "$code" = 0 ] || { echo "FAIL the run with room ended with $code: $(cat "$work/out" "$work/err")"; fail; }
for file in main.exe big.bin small.txt; do
    counted; cmp -s "$work/app/$file" "$unpack/app/$file" || { echo "FAIL $file differs after the repair"; fail; }
done

# A partial repair: one file changed in place, one removed.
printf 'XXXX' | dd of="$unpack/app/big.bin" bs=1 seek=1000000 conv=notrunc status=none
rm "$unpack/app/small.txt"
wine "$work/app.exe" > "$work/out" 2> "$work/err"
code=$?
counted; [ "$code" = 0 ] || { echo "FAIL the partial repair ended with $code: $(cat "$work/out" "$work/err")"; fail; }
for file in big.bin small.txt; do
    counted; cmp -s "$work/app/$file" "$unpack/app/$file" || { echo "FAIL $file differs after the partial repair"; fail; }
done
counted; [ "$(payload_files | wc -l)" = 3 ] || { echo "FAIL left over: $(payload_files)"; fail; }
echo "$((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ]
