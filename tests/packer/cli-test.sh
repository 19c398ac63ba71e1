#!/usr/bin/env bash
# End-to-end tests of the quorlin-pack command: build, list, extract, verify,
# the icon, reproducible output, and every refusal with nothing left at the
# output path. The packed executable runs under Wine.
#
# usage: cli-test.sh PACKER STUB MAIN_PROGRAM [--windows]
#   PACKER        the quorlin-pack to test (with --windows: a .exe run under Wine)
#   STUB          the launcher built without a payload
#   MAIN_PROGRAM  a Windows console program that exits with 0
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
packer=$1 stub=$2 main=$3 windows=${4:-}
work=$(mktemp -d /tmp/quorlin-cli-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0

pack() {
    if [ "$windows" = --windows ]; then "$here/scripts/wine-run" "$packer" "$@"; else "$packer" "$@"; fi
}
pass() { passes=$((passes + 1)); echo "ok   $1"; }
fail() { failures=$((failures + 1)); echo "FAIL $1"; }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
winpath() { echo "Z:${1//\//\\}"; }

# A folder with nested folders, an empty file, a file whose CRC-32 is 0 and
# a file over 32 KiB.
app=$work/app
mkdir -p "$app/lib/deep/er" "$app/data" "$app/empty-folder"
cp "$main" "$app/main.exe"
: > "$app/data/empty"
python3 - "$app" <<'PY'
import os, sys, zlib, random
app = sys.argv[1]
random.seed(7)
open(os.path.join(app, "lib/deep/er/big.bin"), "wb").write(bytes(random.getrandbits(8) for _ in range(100000)))
open(os.path.join(app, "lib/small.txt"), "w").write("small\n")
# Append the four bytes that bring the CRC-32 register to all ones.
table = []
for i in range(256):
    c = i
    for _ in range(8):
        c = 0xEDB88320 ^ (c >> 1) if c & 1 else c >> 1
    table.append(c)
prefix = b"zero crc"
before = zlib.crc32(prefix) ^ 0xFFFFFFFF
reg = 0xFFFFFFFF
for _ in range(4):
    index = next(i for i in range(256) if table[i] >> 24 == reg >> 24)
    reg = ((reg ^ table[index]) << 8 | index) & 0xFFFFFFFF
data = prefix + ((reg ^ before) & 0xFFFFFFFF).to_bytes(4, "little")
assert zlib.crc32(data) == 0
open(os.path.join(app, "data/zero-crc"), "wb").write(data)
PY

out=$work/out
mkdir -p "$out"
check "build succeeds" "pack build '$app' --main main.exe -o '$out/app.exe' --stub '$stub' --level 3 --quiet"
check "list shows every file and the totals" \
    "pack list '$out/app.exe' > '$work/list' && grep -q 'main.exe' '$work/list' && grep -q '100000  .*  lib.deep.er.big.bin' '$work/list' && grep -q '^5 files, ' '$work/list'"
check "list shows the stored 1 for data whose CRC-32 is 0" "grep -q ' 00000001  data.zero-crc' '$work/list'"
check "extract gives back the folder" \
    "pack extract '$out/app.exe' -d '$work/extracted' && diff -r -x empty-folder '$app' '$work/extracted'"
check "verify passes" "pack verify '$out/app.exe' | grep -q '^ok: 5 files'"

# The packed executable, under Wine, unpacks the same bytes and runs.
appdata=$work/appdata
mkdir -p "$appdata"
check "the packed executable runs its main program" \
    "QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/app.exe' >/dev/null 2>&1"
check "the launcher wrote the folder's bytes" "diff -r -x empty-folder '$app' '$appdata/Quorlin'"

check "packing twice gives the same bytes" \
    "pack build '$app' --main main.exe -o '$out/again.exe' --stub '$stub' --level 3 --quiet --threads 1 && cmp -s '$out/app.exe' '$out/again.exe'"
check "create writes the payload that build carries" \
    "pack create '$app' --main main.exe -o '$out/payload.bin' --level 3 --quiet && pack list '$out/payload.bin' | cmp -s - '$work/list'"

# A damaged payload fails verification.
python3 -c "
import sys; p = sys.argv[1]; b = bytearray(open(p, 'rb').read()); b[len(b) // 2] ^= 0x10; open(p, 'wb').write(b)" "$out/payload.bin"
check "verify reports a damaged payload" "! pack verify '$out/payload.bin' > '$work/verify' 2>&1 && grep -q -E 'damaged|does not decode' '$work/verify'"

# The icon: a one-image .ico of our own, found again by wrestool.
python3 - "$work/one.ico" <<'PY'
import struct, sys
size = 16
pixels = b"".join(struct.pack("<BBBB", 40, 160, 60, 255) for _ in range(size * size))
mask = bytes(4 * size)
dib = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels + mask
header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(dib), 22)
open(sys.argv[1], "wb").write(header + dib)
PY
check "build with --icon" "pack build '$app' --main main.exe -o '$out/icon.exe' --stub '$stub' --icon '$work/one.ico' --level 1 --quiet"
check "the icon group holds the given icon" \
    "wrestool -l '$out/icon.exe' > '$work/resources' && [ \$(grep -c -- '--type=3 ' '$work/resources') = 1 ] && wrestool -x --type=14 '$out/icon.exe' -o '$work/back.ico' && icotool -l '$work/back.ico' | grep -q -- '--width=16 --height=16 --bit-depth=32'"
check "the payload is RT_RCDATA 27, language neutral" "grep -q -- '--type=10 --name=27 --language=0 ' '$work/resources'"
check "the icon build still runs" \
    "QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/icon.exe' >/dev/null 2>&1"
check "a stub that carries a payload has it replaced, with a note" \
    "pack build '$app' --main main.exe -o '$out/re.exe' --stub '$out/app.exe' --level 1 --quiet 2> '$work/note' && grep -q 'already carried a payload' '$work/note' && [ \$(wrestool -l '$out/re.exe' | grep -c -- '--type=10 ') = 1 ]"

# Refusals: a message, a non-zero exit, and nothing at the output path.
refuses() {  # description, expected message (grep -E), then the pack arguments
    local what=$1 message=$2
    shift 2
    rm -f "$out/refused.exe" "$out/refused.exe.partial"
    pack "$@" -o "$out/refused.exe" > "$work/refusal" 2>&1
    local code=$?
    if [ "$code" = 0 ]; then
        fail "$what (accepted)"
    elif ! grep -q -E -- "$message" "$work/refusal"; then
        fail "$what (exit code $code, message: $(head -c 300 "$work/refusal"))"
    elif [ -e "$out/refused.exe" ] || [ -e "$out/refused.exe.partial" ]; then
        fail "$what (left a file)"
    else
        pass "refuses $what"
    fi
}
bad=$work/bad
fresh() { rm -rf "$bad"; mkdir -p "$bad"; cp "$main" "$bad/main.exe"; }

fresh
refuses "a missing folder" "does not exist" build "$work/nope" --main main.exe --stub "$stub"
refuses "a missing main program" "is not a file" build "$bad" --main nope.exe --stub "$stub"
refuses "a main program outside the folder" "inside the application folder" build "$bad" --main ../app/main.exe --stub "$stub"
refuses "a stub that is not an executable" "not a Windows x86-64 executable|not a PE" build "$bad" --main main.exe --stub "$here/README.md"
refuses "a missing stub" "cannot read the launcher" build "$bad" --main main.exe --stub "$work/none.exe"
refuses "an icon that is not an .ico" "not an .ico" build "$bad" --main main.exe --stub "$stub" --icon "$here/README.md"
refuses "an unknown option" "unknown option" build "$bad" --main main.exe --stub "$stub" --fast
refuses "a level out of range" "--level takes a number" build "$bad" --main main.exe --stub "$stub" --level 23
if [ "$windows" != --windows ]; then
    # Names a Linux folder can hold but Windows cannot.
    fresh; echo a > "$bad/Data.txt"; echo b > "$bad/data.TXT"
    refuses "names equal when case is ignored" "case is ignored" build "$bad" --main main.exe --stub "$stub"
    for name in 'a:b' 'what?' 'trailing.' 'aux.txt' 'back\slash'; do
        fresh; echo x > "$bad/$name"
        refuses "the name '$name'" "does not allow|space or a dot|device|backslash" build "$bad" --main main.exe --stub "$stub"
    done
    fresh; long=$bad; for i in 1 2 3 4 5; do long=$long/$(printf 'd%.0s' $(seq 250)); done
    mkdir -p "$long"; echo x > "$long/f"
    refuses "a name over 1,023 units" "1023|1,023" build "$bad" --main main.exe --stub "$stub"
    fresh; deep=$bad; for i in 1 2 3 4; do deep=$deep/$(printf 'm%.0s' $(seq 250)); done
    mkdir -p "$deep"; cp "$main" "$deep/main.exe"
    refuses "a main program whose path would not fit" "too long" build "$bad" --main "${deep#$bad/}/main.exe" --stub "$stub"
    fresh; mkfifo "$bad/pipe"
    refuses "a file that is not a regular file" "neither a regular file" build "$bad" --main main.exe --stub "$stub"
    fresh; ln -s "$bad/gone" "$bad/dangling"
    refuses "a link to nothing" "which does not exist" build "$bad" --main main.exe --stub "$stub"
fi
check "--help for each command" "(for c in build create list extract verify; do pack \$c --help | grep -q '^usage: quorlin-pack '\$c || exit 1; done)"
check "--version" "pack --version | grep -q '^quorlin-pack [0-9]'"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
