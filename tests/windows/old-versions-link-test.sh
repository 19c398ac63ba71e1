#!/usr/bin/env bash
# A removal meets links in an old version's folder, under Wine: a folder the
# record names files through (data\x.txt) replaced by a link to a folder
# outside, and a named file replaced by a link to a file outside. Wine makes
# no links of its own; it shows a Unix link to a folder as a reparse point,
# and one to a file as a plain file whose handle leads to the target, so the
# links are made here on the Linux side. The files outside stay, and so does
# the old folder's record while a file it names is left. The newer version
# runs with exact bytes. Links at the in-use mark's name lead nowhere new.
#
# usage: old-versions-link-test.sh PACKER.exe STUB MAIN_PROGRAM
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
packer=$1 stub=$2 main=$3
work=$(mktemp -d /tmp/quorlin-links-XXXXXX)
trap 'rm -rf "$work"' EXIT
wine() { "$here/scripts/wine-run" "$@"; }
source "$here/tests/checks.sh"

mkdir -p "$work/app/data" "$work/outside" "$work/appdata"
cp "$main" "$work/app/main.exe"
echo "v1 data" > "$work/app/data/x.txt"
echo "v1 notes" > "$work/app/notes.txt"
echo "outside data" > "$work/outside/x.txt"
echo "outside notes" > "$work/outside/notes.txt"
for v in 1 2; do
    [ "$v" = 2 ] && echo "v2 data" > "$work/app/data/x.txt"
    wine "$packer" build "$work/app" --main main.exe -o "$work/v$v.exe" --stub "$stub" --level 1 --quiet \
        --name LinkApp --keep-versions 1 || exit 1
done
export QUORLIN_TEST_LOCALAPPDATA="Z:${work//\//\\}\\appdata"
wine "$work/v1.exe" >/dev/null 2>&1 || { echo "FAIL v1 does not run"; exit 1; }
v1=$(ls -d "$work/appdata/Quorlin/LinkApp/"*)
rm -rf "$v1/data" "$v1/notes.txt"
ln -s "$work/outside" "$v1/data"
ln -s "$work/outside/notes.txt" "$v1/notes.txt"

# Dangling links at the in-use mark's name, in v2's own folder (made before
# its first start) and in v1's, which v2's removal visits: the mark is never
# opened through them, so nothing is made where they point.
v2id=$(wine "$packer" info --json "$work/v2.exe" | sed -n 's/.*"buildId": *"\([0-9a-f]*\)".*/\1/p')
mkdir -p "$work/appdata/Quorlin/LinkApp/$v2id"
ln -s "$work/outside/made-through-own-mark" "$work/appdata/Quorlin/LinkApp/$v2id/.quorlin-in-use"
rm -f "$v1/.quorlin-in-use"
ln -s "$work/outside/made-through-sibling-mark" "$v1/.quorlin-in-use"

check "v2 runs" "wine '$work/v2.exe' >/dev/null 2>&1"
check "v2's build identity was read" "[ -n '$v2id' ]"
check "nothing made through a link at the own mark" "[ ! -e '$work/outside/made-through-own-mark' ]"
check "nothing made through a link at a sibling's mark" "[ ! -e '$work/outside/made-through-sibling-mark' ]"
check "the own mark is a file of its own" "[ -f '$work/appdata/Quorlin/LinkApp/$v2id/.quorlin-in-use' ] && [ ! -L '$work/appdata/Quorlin/LinkApp/$v2id/.quorlin-in-use' ]"
check "the file outside, named through a folder link, stays" "[ \"\$(cat '$work/outside/x.txt')\" = 'outside data' ]"
check "the file outside a file link leads to stays" "[ \"\$(cat '$work/outside/notes.txt')\" = 'outside notes' ]"
check "the folder link stays" "[ -L '$v1/data' ]"
check "the old record stays while a file it names is left" "[ -f '$v1/.quorlin-record' ]"
check "the old main program went" "[ ! -e '$v1/main.exe' ]"
v2=$(ls -d "$work/appdata/Quorlin/LinkApp/"* | grep -v "$v1")
check "v2 has its own bytes" "[ \"\$(cat '$v2/data/x.txt')\" = 'v2 data' ] && cmp -s '$main' '$v2/main.exe'"
report
