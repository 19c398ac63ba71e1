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
source "$here/tests/checks.sh"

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
check "verify passes, entry index included" "pack verify '$out/app.exe' | grep -q '^ok: 5 files.*entry index'"

# The packed executable, under Wine, unpacks the same bytes and runs.
appdata=$work/appdata
mkdir -p "$appdata"
check "the packed executable runs its main program" \
    "QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/app.exe' >/dev/null 2>&1"
build_id=$(pack list "$out/app.exe" | tr -d '\r' | tail -n 1 | sed 's/.*, build //')
check "the launcher wrote the folder's bytes, in the build's own folder, with its record" \
    "diff -r -x empty-folder -x '.quorlin-*' '$app' '$appdata/Quorlin/app/$build_id' && [ -f '$appdata/Quorlin/app/$build_id/.quorlin-record' ]"

check "packing twice gives the same bytes" \
    "pack build '$app' --main main.exe -o '$out/again.exe' --name app --stub '$stub' --level 3 --quiet --threads 1 && cmp -s '$out/app.exe' '$out/again.exe'"
# The executable's list comes from its entry index, the payload file's from
# decoding (create writes no index).
check "create writes the entries that build carries, and the index lists them" \
    "pack create '$app' --main main.exe -o '$out/payload.bin' --level 3 --quiet && pack list '$out/payload.bin' | head -n -1 | cmp -s - <(head -n -1 '$work/list')"

# A damaged payload fails verification.
python3 -c "
import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[len(b) // 2] ^= 0x10; open(sys.argv[2], 'wb').write(b)" "$out/payload.bin" "$out/payload.bin.damaged"
check "verify reports a damaged payload" "! pack verify '$out/payload.bin.damaged' > '$work/verify' 2>&1 && grep -q -E 'damaged|does not decode' '$work/verify'"

# extract is all or nothing: a damaged payload leaves no file, no folder made
# for it and no temporary folder; a destination that holds files is refused
# unless --force, which writes the extracted files into it.
check "extract of a damaged payload leaves nothing" \
    "! pack extract '$out/payload.bin.damaged' -d '$work/made/for/it' 2> '$work/extract-damaged' && grep -q -E 'damaged|does not decode' '$work/extract-damaged' && [ ! -e '$work/made' ] && [ -z \"\$(find '$work' -name '*.partial')\" ]"
mkdir -p "$work/kept"
echo mine > "$work/kept/mine.txt"
check "extract refuses a destination that holds files, leaving it as it was" \
    "! pack extract '$out/payload.bin' -d '$work/kept' 2> '$work/extract-kept' && grep -q 'is not empty; --force' '$work/extract-kept' && [ \"\$(ls '$work/kept')\" = mine.txt ]"
check "extract of a damaged payload with --force leaves the destination as it was" \
    "! pack extract '$out/payload.bin.damaged' -d '$work/kept' --force 2> /dev/null && [ \"\$(ls -A '$work/kept')\" = mine.txt ]"
check "extract --help says that --force keeps the other files there" \
    "pack extract --help | tr -d '\\r' | tr -s ' \\n' ' ' | grep -q 'every other file stays (nothing there is deleted' && ! pack extract --help | grep -q 'removed'"
check "extract --force writes the extracted tree among the files there" \
    "pack extract '$out/payload.bin' -d '$work/kept' --force -q 2> '$work/extract-force' && [ ! -s '$work/extract-force' ] && diff -r -x empty-folder -x mine.txt '$app' '$work/kept' && [ -f '$work/kept/mine.txt' ] && [ -z \"\$(ls -A '$work/kept' | grep quorlin)\" ]"

# --depfile: a rule naming the launcher, every folder not left out and every
# file packed, in that order, escaped as compilers escape names.
dep="$work/dep app"
mkdir -p "$dep/sub" "$dep/logs"
cp "$main" "$dep/main.exe"
echo a > "$dep/a b#c\$d.txt"; echo x > "$dep/sub/x.dll"; echo l > "$dep/logs/l.log"
check "--depfile names what was read, escaped" \
    "pack build '$dep' -m main.exe -o '$work/dep.exe' --stub '$stub' --level 1 -q --exclude logs --depfile '$work/dep.d' &&
     python3 - '$work' '$stub' <<'PY'
import sys
work, stub = sys.argv[1], sys.argv[2]
d = work + r'/dep\\ app'
inputs = [stub, d, d + '/sub', d + '/main.exe', d + r'/a\\ b\\#c\$\$d.txt', d + '/sub/x.dll']
expected = work + '/dep.exe:' + ''.join(' ' + chr(92) + chr(10) + '  ' + i for i in inputs) + chr(10)
actual = open(work + '/dep.d').read()
assert actual == expected, (actual, expected)
PY"

# The depfile read by the build tools that take it, GNU make and Ninja, each
# running the packer: a folder of names that would be commands, variables,
# comments or separators to them (the folder's own path among them) packs
# once, nothing else runs, and touching any input, a folder included, packs
# it again; with nothing changed, nothing is packed. The Linux packer only:
# under Wine, make or Ninja now and then packs a second time at once (the output's
# time as Wine sets it; not yet understood), and the rule's escaping is the
# same code.
if [ "$windows" != --windows ]; then
    tools="$work/m k:x\$y#z/app (2)"
    mkdir -p "$tools/r (2)" "$tools/e f"
    cp "$main" "$tools/main.exe"
    for name in 'b$x' 'c#d' 'e f/g h' 'q%r' 'k~l!m,n{o}@p+q' 'r (2)/s.txt' 'é.txt' '(t)x'; do echo "$name" > "$tools/$name"; done
    packs=$work/packs.log
    # Both tools read '$$' as '$' in a command.
    pack_line="'$packer' build '${tools//\$/\$\$}' -m main.exe --stub '$work/tool-stub.exe' --level 1 -q"
    cp "$stub" "$work/tool-stub.exe"
    inputs=("$work/tool-stub.exe" "$tools" "$tools/r (2)" "$tools/e f" "$tools/main.exe" "$tools/b\$x" "$tools/c#d" "$tools/e f/g h"
            "$tools/q%r" "$tools/k~l!m,n{o}@p+q" "$tools/r (2)/s.txt" "$tools/é.txt" "$tools/(t)x")
    # Each tool's own folder; the rule for the output is the only one it reads.
    mkdir -p "$work/make" "$work/ninja"
    printf 'all: %s\n-include %s\n%s:\n\techo packed >> %s; %s -o $@ --depfile %s\n' "$work/make/app.exe" \
        "$work/make/app.d" "$work/make/app.exe" "$packs" "$pack_line" "$work/make/app.d" > "$work/make/Makefile"
    printf 'rule pack\n  command = echo packed >> %s; %s -o $out --depfile $out.d\n  depfile = $out.d\n  deps = gcc\nbuild %s: pack\n' \
        "$packs" "$pack_line" "$work/ninja/app.exe" > "$work/ninja/build.ninja"
    runs() { [ -f "$packs" ] && wc -l < "$packs" || echo 0; }
    for tool in make ninja; do
        case $tool in
            make) build_with() { make -s -C "$work/make" > "$work/tool.log" 2>&1; } ;;
            ninja) build_with() { ninja -C "$work/ninja" > "$work/tool.log" 2>&1; } ;;
        esac
        rm -f "$packs"
        check "$tool packs the folder of odd names once, and again finds nothing to do" \
            "build_with && [ \$(runs) = 1 ] && pack list '$work/$tool/app.exe' | grep -q '^9 files' && build_with && [ \$(runs) = 1 ]"
        missed=
        for input in "${inputs[@]}"; do
            before=$(runs)
            touch "$input"
            build_with && [ "$(runs)" = $((before + 1)) ] || missed="$missed '$input'"
        done
        check "$tool packs again when any input changes (missed:${missed:- none})" "[ -z \"\$missed\" ]"
        check "$tool ran no command but the packer's" "[ -z \"\$(find '$work' -name PWNED)\" ] && ! grep -q -i -e 'no rule' -e error '$work/tool.log'"
    done
fi

# Names no escape makes one file name for both tools are refused with the
# reason, and neither the output nor the depfile is written.
named_out=$work/named.exe
refused_rule() {  # description, expected reason (grep -E), then build's arguments
    local what=$1 reason=$2
    shift 2
    rm -f "$named_out" "$work/named.d"
    pack build "$@" --level 1 -q -o "$named_out" --depfile "$work/named.d" > "$work/named.log" 2>&1
    local code=$?
    if [ "$code" = 0 ] || ! grep -q -E -- "cannot name .* in a dependency file: $reason" "$work/named.log"; then
        fail "depfile: $what (exit code $code: $(head -c 300 "$work/named.log"))"
    elif [ -e "$named_out" ] || [ -e "$work/named.d" ] || [ -n "$(find "$work" -name PWNED -o -name '*.partial')" ]; then
        fail "depfile: $what (something was written)"
    else
        pass "depfile: refuses $what"
    fi
}
while IFS='|' read -r what reason name; do
    rm -rf "$work/named"; mkdir -p "$work/named"
    cp "$main" "$work/named/main.exe"; echo x > "$work/named/$name"
    refused_rule "$what" "$reason" "$work/named" -m main.exe --stub "$stub"
done <<'CASES'
a command after ';'|GNU make would read what follows ';' as a command|a;touch${IFS}PWNED
a backtick|Ninja would end the name|i`touch PWNED`
a variable assignment|GNU make would read '=' as a variable assignment|s=t
a wildcard|GNU make would read .* as a wildcard|G[H]
an ampersand|Ninja would end the name|A&B
a caret|Ninja would end the name|Q^R
a quote|Ninja would end the name|w'x
a file named as an archive member|GNU make would read a name ending in \(...\) as an archive member|t (1)
CASES
check "the same folder packs without --depfile" \
    "pack build '$work/named' -m main.exe --stub '$stub' --level 1 -q -o '$work/named.exe' && rm '$work/named.exe'"
named_out=$work/named%.exe refused_rule "an output whose name make reads as a pattern" "GNU make would read '%' in it as a pattern" \
    "$work/named" -m main.exe --stub "$stub"
if [ "$windows" != --windows ]; then
    # Characters Windows refuses in a folder's names: only the paths around
    # it can hold them.
    mkdir -p "$work/odd-stub"
    for stub_name in 'x|y.exe' 'x*y.exe' $'x\ty.exe' $'x\ny.exe' 'x"y.exe' 'x<y.exe' 'x:' 'x\' 'x\#y' 'x\:y'; do
        cp "$stub" "$work/odd-stub/$stub_name"
        refused_rule "the launcher $(printf %q "$stub_name")" "." "$work/named" -m main.exe --stub "$work/odd-stub/$stub_name"
    done
fi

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
check "a stub that carries a payload has it, its index, its template and its executable bits replaced, with a note" \
    "pack build '$app' --main main.exe -o '$out/re.exe' --stub '$out/app.exe' --level 1 --quiet 2> '$work/note' && grep -q 'already carried a payload' '$work/note' && [ \$(wrestool -l '$out/re.exe' | grep -c -- '--type=10 ') = 6 ] && [ \$(wrestool -l '$out/re.exe' | grep -c -- '--type=10 --name=28 ') = 1 ] && [ \$(wrestool -l '$out/re.exe' | grep -c -- '--type=10 --name=34 ') = 1 ] && pack verify '$out/re.exe' >/dev/null"

# Where the application unpacks: NAME's folder by default, or the template.
check "--name picks the application's folder" \
    "pack build '$app' --main main.exe -o '$out/named.exe' --stub '$stub' --level 1 --quiet --name 'My Tool' && QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/named.exe' >/dev/null 2>&1 && cmp -s '$app/lib/small.txt' '$appdata/Quorlin/My Tool/$build_id/lib/small.txt'"
check "--unpack-dir puts it where the template says" \
    "pack build '$app' --main main.exe -o '$out/versioned.exe' --stub '$stub' --level 1 --quiet --unpack-dir '{CACHE_DIR}\\Vendor\\Tool\\2.1' && QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/versioned.exe' >/dev/null 2>&1 && cmp -s '$app/lib/small.txt' '$appdata/Vendor/Tool/2.1/lib/small.txt'"
check "the template is RT_RCDATA 28, UTF-16LE with its NUL" \
    "wrestool -x --raw --type=10 --name=28 '$out/versioned.exe' | cmp -s - <(printf '{CACHE_DIR}\\\\Vendor\\\\Tool\\\\2.1\\0' | iconv -f UTF-8 -t UTF-16LE)"
check "template writes the same bytes for a launcher linked at build time" \
    "pack template --name x --unpack-dir '{CACHE_DIR}\\Vendor\\Tool\\2.1' -o '$out/template.bin' && wrestool -x --raw --type=10 --name=28 '$out/versioned.exe' | cmp -s - '$out/template.bin'"
# The build identity: in the template's {BUILD_ID} and {VERSION}, the same at
# any level, and the resources build writes made by template for a launcher
# linked at build time.
check "{BUILD_ID} and {VERSION} are replaced while the template resource is written" \
    "pack build '$app' --main main.exe -o '$out/ids.exe' --stub '$stub' --level 1 --quiet --version 2.1.0 --unpack-dir 'C:\\Apps\\Tool {VERSION}\\{BUILD_ID}' && wrestool -x --raw --type=10 --name=28 '$out/ids.exe' | cmp -s - <(printf 'C:\\\\Apps\\\\Tool 2.1.0\\\\$build_id\\0' | iconv -f UTF-8 -t UTF-16LE)"
check "template makes the template, index and application resources build writes" \
    "pack create '$app' --main main.exe -o '$out/p.bin' --level 1 --quiet --name app && pack template --name app --payload '$out/p.bin' -o '$out/t.bin' --index-out '$out/i.bin' --application-out '$out/a.bin' && pack list '$out/p.bin' | tr -d '\\r' | tail -n 1 | grep -q 'build $build_id\$' && wrestool -x --raw --type=10 --name=30 '$out/app.exe' | cmp -s - '$out/a.bin' && [ -s '$out/i.bin' ] && iconv -f UTF-16LE -t UTF-8 '$out/t.bin' | tr -d '\\0' | grep -q -F 'Quorlin\\app\\$build_id'"
check "list --json shows the build identity" "pack list --json '$out/app.exe' | python3 -c 'import json,sys; assert json.load(sys.stdin)[\"buildId\"] == \"$build_id\"'"
# The kind: the main program's own (the probe is a console program), unless
# --console or --windowed says otherwise; the launcher copied does not matter.
gui=$work/gui-app
mkdir -p "$gui" && cp "$app/lib/small.txt" "$gui/"
python3 - "$main" "$gui/main.exe" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
at = struct.unpack_from("<I", b, 0x3C)[0] + 24 + 0x44
struct.pack_into("<H", b, at, 2)
open(sys.argv[2], "wb").write(b)
PY
check "a console main program gives a console program, and the summary says so" \
    "[ \$(subsystem '$out/app.exe') = 3 ] && pack build '$app' --main main.exe -o '$out/console.exe' --stub '$stub' --level 1 2> '$work/summary' && [ \$(subsystem '$out/console.exe') = 3 ] && grep -q ': a console program, 5 files' '$work/summary'"
check "--windowed makes it a windowed program, and the summary says so" \
    "pack build '$app' --main main.exe -o '$out/windowed.exe' --stub '$stub' --level 1 --windowed 2> '$work/summary' && [ \$(subsystem '$out/windowed.exe') = 2 ] && grep -q ': a windowed program, 5 files' '$work/summary'"
check "a windowed main program gives a windowed program, whatever the launcher copied" \
    "pack build '$gui' --main main.exe -o '$out/gui.exe' --stub '$out/console.exe' --level 1 --quiet 2>/dev/null && [ \$(subsystem '$out/gui.exe') = 2 ]"
check "--console makes a windowed main program's executable a console program" \
    "pack build '$gui' --main main.exe -o '$out/gui-console.exe' --stub '$stub' --level 1 --quiet --console && [ \$(subsystem '$out/gui-console.exe') = 3 ]"

# Fixed arguments: RT_RCDATA 31, shown by list and checked by verify, and
# passed before the user's own, {APP_DIR} expanded.
check "build with --arg, in order, an empty one and one that begins with '-' kept" \
    "pack build '$app' --main main.exe -o '$out/args.exe' --stub '$stub' --level 1 --quiet --arg '{APP_DIR}\\lib\\x.js' --arg '' --arg=-v --arg 'café \"q\"'"
printf '%s\0' '{APP_DIR}\lib\x.js' '' -v 'café "q"' | iconv -f UTF-8 -t UTF-16LE > "$work/args.resource"
cat > "$work/args.list" <<'EOF'
fixed argument 1: '{APP_DIR}\lib\x.js'
fixed argument 2: ''
fixed argument 3: '-v'
fixed argument 4: 'café "q"'
EOF
cat > "$work/args.json" <<'EOF'
["{APP_DIR}\\lib\\x.js", "", "-v", "café \"q\""]
EOF
check "the fixed arguments are RT_RCDATA 31: UTF-16LE, each with its NUL" \
    "wrestool -x --raw --type=10 --name=31 '$out/args.exe' | cmp -s - '$work/args.resource'"
check "list shows them after the entries, before the totals" "pack list '$out/args.exe' | tr -d '\\r' | tail -n 5 | head -n 4 | cmp -s - '$work/args.list'"
check "list --json shows them" \
    "pack list --json '$out/args.exe' > '$work/args.listed.json' && python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))[\"arguments\"] != json.load(open(sys.argv[2])))' '$work/args.listed.json' '$work/args.json'"
check "verify checks them" "pack verify '$out/args.exe' | grep -q 'the fixed arguments can be used'"
check "the child gets them before the user's own" \
    "QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/args.exe' user > '$work/args.out' 2>&1 && grep -q -x -F 'arg1=$(winpath "$appdata")\\Quorlin\\args\\$build_id\\lib\\x.js' <(tr -d '\\r' < '$work/args.out') && grep -q -x 'arg2=' '$work/args.out' && grep -q -x 'arg3=-v' '$work/args.out' && grep -q -x 'arg5=user' '$work/args.out'"
check "packed again without --arg, an executable carries none" \
    "pack build '$app' --main main.exe -o '$out/no-args.exe' --stub '$out/args.exe' --level 1 --quiet 2>/dev/null && ! wrestool -l '$out/no-args.exe' | grep -q -- '--name=31 '"
# --arg's value is the word after it, whatever it looks like, or what follows
# its '=' (nothing too); the other options around it keep theirs.
while IFS='|' read -r expected args; do
    rm -f "$out/arg-form.exe"
    eval "pack build '$app' --main main.exe -o '$out/arg-form.exe' --stub '$stub' --level 1 --quiet $args" < /dev/null > "$work/arg-form" 2>&1
    got=$(pack list "$out/arg-form.exe" < /dev/null 2>&1 | tr -d '\r' | sed -n 's/^fixed argument [0-9]*: //p' | paste -s -d ' ')
    check "build $args carries $expected" "[ \"\$got\" = \"\$expected\" ]"
done <<'CASES'
'' 'x'|--arg= --arg x
'--arg' '--'|--arg --arg --arg=--
'-q' 'a=b'|--arg -q --arg=a=b
'--'|--arg --
'[x,y]' 'v' 'w'|--arg '[x,y]' --exclude '*.nothing' --arg=v --name arg-form --arg w
CASES

# A payload that create wrote, packed by build: its entry index included.
check "build --payload packs a payload file, with its entry index" \
    "pack build --payload '$out/payload.bin' -o '$out/from-payload.exe' --stub '$stub' --name fromp --quiet && pack verify '$out/from-payload.exe' | grep -q 'entry index matches' && [ \$(subsystem '$out/from-payload.exe') = 3 ] && QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/from-payload.exe' >/dev/null 2>&1 && cmp -s '$app/lib/small.txt' '$appdata/Quorlin/fromp/$build_id/lib/small.txt'"
check "no version resource unless asked" "! wrestool -l '$out/app.exe' | grep -q -- '--type=16 '"
check "--version and the texts give a version resource" \
    "pack build '$app' --main main.exe -o '$out/identity.exe' --stub '$stub' --level 1 --quiet --version 1.2.3 --company 'Example Corp' --product Tool --description 'Does things' --copyright '(c) 2026' && wrestool -l '$out/identity.exe' | grep -q -- '--type=16 --name=1 --language=0 ' && wrestool -x --raw --type=16 '$out/identity.exe' | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\\0' | grep -a -q 'Example Corp'"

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
refuses "{VERSION} without --version" "uses \\{VERSION\\}, but no --version" build "$bad" --main main.exe --stub "$stub" --unpack-dir 'C:\Apps\{VERSION}'
refuses "a template with {BUILD_ID} without its payload" "give --payload" template --name app
refuses "an icon that is not an .ico" "not an .ico" build "$bad" --main main.exe --stub "$stub" --icon "$here/README.md"
refuses "a splash that is not an image" "README.md: not a PNG or BMP image" build "$bad" --main main.exe --stub "$stub" --splash "$here/README.md"
refuses "an unknown option" "unknown option" build "$bad" --main main.exe --stub "$stub" --fast
refuses "a level out of range" "--level.* not in range 1 to 22" build "$bad" --main main.exe --stub "$stub" --level 23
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
    refuses "an absolute unpack directory that leaves that main program too long to start" "at most 259" \
        build "$bad" --main "${deep#$bad/}/main.exe" --stub "$stub" --unpack-dir 'C:\A' 
    fresh; mkfifo "$bad/pipe"
    refuses "a file that is not a regular file" "neither a regular file" build "$bad" --main main.exe --stub "$stub"
    fresh; ln -s "$bad/gone" "$bad/dangling"
    refuses "a link to nothing" "which does not exist" build "$bad" --main main.exe --stub "$stub"
fi
for template in '{PID}\x' '{CACHE_DIR}\run-{TIME}' 'relative\x' 'C:' '{PROGRAM}\x' '{CACHE_DIR}\..\x' \
    '{HOME}\a\\b' '{HOME}\x.' '{HOME}\aux' '{HOME}\a:b' "C:$(printf '\\%0200d' 1 2 3 4 5 6)"; do
    refuses "the template $template" "unpack-directory template" build "$bad" --main main.exe --stub "$stub" --unpack-dir "$template"
done
refuses "a name that is not a folder name" "application name" build "$bad" --main main.exe --stub "$stub" --name 'a|b'
check "refuses the default name of a device, writing nothing" \
    "! pack build '$bad' --main main.exe --stub '$stub' -o '$out/nul.exe' > '$work/nul' 2>&1 && grep -q 'application name' '$work/nul' && [ ! -e '$out/nul.exe' ]"
refuses "a version that is not X.Y.Z" "--file-version: a file version takes" build "$bad" --main main.exe --stub "$stub" --file-version 1.2
refuses "a version that is not X.Y.Z under its old name" "--version: a file version takes" build "$bad" --main main.exe --stub "$stub" --version 1.2
for argument in '{CACHE_DIR}\x' '{app_dir}\x' 'a{b' '{APP_DIR'; do
    refuses "the fixed argument $argument" "does not begin \\{APP_DIR\\}" build "$bad" --main main.exe --stub "$stub" --arg "$argument"
done
refuses "--console with --windowed" "excludes" build "$bad" --main main.exe --stub "$stub" --console --windowed
refuses "--payload with --main" "leave out --main" build --payload "$out/payload.bin" --main main.exe --stub "$stub"
refuses "a payload file that is damaged" "damaged|does not decode" build --payload "$out/payload.bin.damaged" --stub "$stub"
# Hostile cases: each is refused with its message and a non-zero exit, and
# nothing below $h changes: no file is written, replaced, followed or removed.
h=$work/hostile
mkdir -p "$h/app/lib" "$h/folder"
cp "$main" "$h/app/main.exe"
echo 'console.log(1)' > "$h/app/lib/x.js"
cp "$stub" "$h/stub.exe"
cp "$work/one.ico" "$h/one.ico"
echo 'key' > "$h/secret"
snapshot() { (cd "$h" && find . -printf '%p %y %s %T@ %l\n' | sort | md5sum); }
hostile() {  # description, expected message (grep -E), then the pack arguments
    local what=$1 message=$2
    shift 2
    local before
    before=$(snapshot)
    pack "$@" > "$work/hostile.log" 2>&1
    local code=$?
    if [ "$code" = 0 ]; then
        fail "$what (accepted)"
    elif ! grep -q -E -- "$message" "$work/hostile.log"; then
        fail "$what (exit code $code, message: $(head -c 300 "$work/hostile.log"))"
    elif [ -n "${want_code:-}" ] && [ "$code" != "$want_code" ]; then  # want_code=N hostile ...: that exit code too
        fail "$what (exit code $code, not $want_code)"
    elif [ "$(snapshot)" != "$before" ]; then
        fail "$what (files below $h changed)"
    else
        pass "refuses $what"
    fi
}
b() { pack build "$h/app" --main main.exe --stub "$h/stub.exe" --level 1 --quiet "$@"; }
hostile "-o onto the main program" "is a file of the application folder" \
    build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/app/main.exe"
hostile "-o onto another file of the folder" "is a file of the application folder" \
    build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/app/lib/x.js"
hostile "-o onto the launcher" "is the launcher" build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/stub.exe"
hostile "-o onto the icon" "is the icon" \
    build "$h/app" --main main.exe --stub "$h/stub.exe" --icon "$h/one.ico" -o "$h/one.ico"
hostile "create -o onto the main program" "is a file of the application folder" \
    create "$h/app" --main main.exe -o "$h/app/main.exe"
hostile "-o a folder" "is a folder" build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/folder"
hostile "-o a Windows device name" "reserves for a device" \
    build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/COM1.exe"
hostile "--main that is not a Windows program" "not a Windows program: no MZ header" \
    build "$h/app" --main lib/x.js --stub "$h/stub.exe" -o "$h/out.exe"
printf MZ > "$h/app/lib/mz.exe"
hostile "--main of two bytes MZ" "not a Windows program: too short" \
    build "$h/app" --main lib/mz.exe --stub "$h/stub.exe" -o "$h/out.exe"
rm "$h/app/lib/mz.exe"
printf MZ > "$work/mz"
hostile "a stub of two bytes MZ" "too short" build "$h/app" --main main.exe --stub "$work/mz" -o "$h/out.exe"

# The depfile and the output go only where they may: never an input, each
# other or the project file, whatever the spelling. Each is refused with
# exit code 2, and nothing below $h changes.
mkdir -p "$h/proj"
printf 'app = "../app"\nmain = "main.exe"\nstub = "../stub.exe"\noutput = "quorlin.toml"\n' > "$h/proj/quorlin.toml"
pack create "$h/app" -m main.exe -o "$h/p.bin" --level 1 -q
python3 -c "import struct,sys; sys.stdout.buffer.write(b'BM' + struct.pack('<IIIIiiHHIIiiII', 78, 0, 54, 40, 3, 2, 1, 24, 0, 24, 0, 0, 0, 0) + bytes(24))" > "$h/splash.bmp"
cp "$h/stub.exe" "$h/old.exe"
while IFS='|' read -r what message args; do
    eval "want_code=2 hostile \"\$what\" \"\$message\" build $args"
done <<'CASES'
--depfile onto the main program|the depfile .*main.exe is a file of the application folder|"$h/app" -m main.exe --stub "$h/stub.exe" -o "$h/out.exe" --depfile "$h/app/main.exe"
--depfile onto another packed file|the depfile .*x.js is a file of the application folder|"$h/app" -m main.exe --stub "$h/stub.exe" -o "$h/out.exe" --depfile "$h/app/lib/x.js"
--depfile onto the launcher|the depfile .* is the launcher|"$h/app" -m main.exe --stub "$h/stub.exe" -o "$h/out.exe" --depfile "$h/stub.exe"
--depfile onto the icon|the depfile .* is the icon|"$h/app" -m main.exe --stub "$h/stub.exe" --icon "$h/one.ico" -o "$h/out.exe" --depfile "$h/one.ico"
--depfile onto the splash image|the depfile .* is the splash image|"$h/app" -m main.exe --stub "$h/stub.exe" --splash "$h/splash.bmp" -o "$h/out.exe" --depfile "$h/splash.bmp"
--depfile onto the output there|the depfile .*old.exe is the output|"$h/app" -m main.exe --stub "$h/stub.exe" -o "$h/old.exe" --depfile "$h/old.exe"
--depfile onto the output to be made, spelt otherwise|the depfile .* is the output|"$h/app" -m main.exe --stub "$h/stub.exe" -o "$h/new.exe" --depfile "$h/folder/../new.exe"
--depfile onto a folder|the depfile .* is a folder|"$h/app" -m main.exe --stub "$h/stub.exe" -o "$h/out.exe" --depfile "$h/folder"
--depfile onto the project file|the depfile .* is the project file|--config "$h/proj/quorlin.toml" -o "$h/out.exe" --depfile "$h/proj/quorlin.toml"
an output onto the project file|the output .*quorlin.toml is the project file|--config "$h/proj/quorlin.toml"
--depfile onto the payload file|the depfile .*p.bin is the payload file|--payload "$h/p.bin" --stub "$h/stub.exe" -o "$h/out.exe" --depfile "$h/p.bin"
-o onto the payload file|the output .*p.bin is the payload file|--payload "$h/p.bin" --stub "$h/stub.exe" -o "$h/p.bin"
-o onto the splash image|the output .* is the splash image|"$h/app" -m main.exe --stub "$h/stub.exe" --splash "$h/splash.bmp" -o "$h/splash.bmp"
CASES
want_code=2 hostile "create --depfile onto a packed file" "the depfile .*x.js is a file of the application folder" \
    create "$h/app" -m main.exe -o "$h/out.bin" --depfile "$h/app/lib/x.js"
rm -rf "$h/proj" "$h/p.bin" "$h/splash.bmp" "$h/old.exe"

# Building into the application folder: the first build carries neither
# itself nor a temporary file a killed build left; the second would replace
# a file of the folder.
echo stale > "$h/app/.out.exe.0123456789abcdef.partial"
check "a build into the application folder leaves itself and its temporary files out, with a note" \
    "b -o '$h/app/out.exe' 2> '$work/inside' && pack list '$h/app/out.exe' | grep -q '^2 files' && grep -q 'note: the output .*out.exe lies in the application folder' '$work/inside'"
check "a second build onto the first one inside the folder replaces it and leaves it out" \
    "b -o '$h/app/out.exe' && pack list '$h/app/out.exe' | grep -q '^2 files'"
rm "$h/app/.out.exe.0123456789abcdef.partial"
check "create into the folder, twice, leaves its payload out" \
    "pack create '$h/app' -m main.exe -o '$h/app/out.bin' --level 1 -q && pack create '$h/app' -m main.exe -o '$h/app/out.bin' --level 1 -q --exclude out.exe && pack list '$h/app/out.bin' | grep -q '^2 files'"
check "a build under another name packs the first output, with a note" \
    "b -o '$h/app/other.exe' --exclude out.bin 2> '$work/other' && pack list '$h/app/other.exe' | grep -q '^3 files' && grep -q 'note: out.exe is an executable packed by quorlin-pack' '$work/other'"
rm -f "$h/app/out.exe" "$h/app/out.bin" "$h/app/other.exe" "$h/app/.out.exe.0123456789abcdef.partial"

# The temporary file has a fresh name: a user's file or a planted link
# named like an old one is neither removed nor written through.
echo 'mine' > "$h/out.exe.partial"
check "a user's out.exe.partial survives a build" \
    "b -o '$h/out.exe' && [ \"\$(cat '$h/out.exe.partial')\" = mine ] && [ -f '$h/out.exe' ] && [ ! -L '$h/out.exe' ]"
rm -f "$h/out.exe" "$h/out.exe.partial"
check "the summary line appears when standard error is not a terminal" \
    "pack build '$h/app' --main main.exe --stub '$h/stub.exe' --level 1 -o '$h/out.exe' 2> '$work/summary' && grep -q -E 'a console program, 2 files, [0-9]+ bytes in, payload [0-9]+ bytes \\([0-9.]+%\\), [0-9]+ bytes in all with the launcher, [0-9.]+ s' '$work/summary'"
check "the summary's ratio is the payload's, and the total is the file's size" \
    "python3 - '$work/summary' '$h/out.exe' <<'PY'
import os, re, sys
m = re.search(r'(\\d+) bytes in, payload (\\d+) bytes \\(([0-9.]+)%\\), (\\d+) bytes in all', open(sys.argv[1]).read())
into, payload, ratio, total = int(m[1]), int(m[2]), float(m[3]), int(m[4])
assert abs(ratio - 100 * payload / into) < 0.1 and total == os.path.getsize(sys.argv[2]) and payload < total, m.groups()
PY"
check "--progress writes plain progress lines when standard error is not a terminal" \
    "pack build '$h/app' --main main.exe --stub '$h/stub.exe' --level 1 -o '$h/out.exe' --progress 2> '$work/progress' && grep -q 'MB compressed, 2 of 2 files read' '$work/progress' && ! sed 's/\\r\$//' '$work/progress' | grep -q \$'\\r'"
check "--quiet silences it" "b -o '$h/out.exe' 2> '$work/summary' && [ ! -s '$work/summary' ]"
rm -f "$h/out.exe"
# A signature: a certificate table entry in the launcher's headers.
python3 - "$h/stub.exe" "$h/signed.exe" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", b, 0x3C)[0]
struct.pack_into("<II", b, pe + 24 + 112 + 4 * 8, len(b), 16)
open(sys.argv[2], "wb").write(bytes(b) + bytes(16))
PY
check "a signed launcher gets a note that the output must be signed again" \
    "pack build '$h/app' --main main.exe --stub '$h/signed.exe' --level 1 --quiet -o '$h/out.exe' 2> '$work/note' && grep -q 'must be signed again' '$work/note'"
rm -f "$h/out.exe" "$h/signed.exe"

# Payloads no writer of ours makes, put together by hand: verify must refuse
# every one the launcher would refuse or could not start.
craft() {  # file, then names; the first is the main program
    local file=$1
    shift
    python3 - "$@" > "$work/stream" <<'PY'
import struct, sys, zlib
out = b""
for name in sys.argv[1:]:
    data = b"MZ"
    out += name.encode("utf-16-le") + b"\0\0" + struct.pack("<QI", len(data), zlib.crc32(data)) + data
sys.stdout.buffer.write(out + b"\0\0")
PY
    zstd -q -c --no-check "$work/stream" > "$work/frame"
    python3 - "$work/frame" "$file" <<'PY'
import struct, sys
body = b"QZY" + open(sys.argv[1], "rb").read() + b"\0\0\0\0"
open(sys.argv[2], "wb").write(body + struct.pack("<Q", len(body)))
PY
}
craft "$work/good.bin" main.exe 'lib\a.dll'
check "verify accepts a hand-made payload" "pack verify '$work/good.bin' | grep -q '^ok: 2 files'"
unrunnable() {  # description, expected message, names
    local what=$1 message=$2
    shift 2
    craft "$work/crafted.bin" "$@"
    pack verify "$work/crafted.bin" > "$work/verify" 2>&1
    local code=$?
    if [ "$code" = 0 ]; then fail "verify: $what (said ok)"
    elif ! grep -q -E -- "$message" "$work/verify"; then fail "verify: $what (message: $(head -c 300 "$work/verify"))"
    else pass "verify refuses $what"; fi
}
unrunnable "a name that climbs" "entry '\\.\\.\\\\evil.dll' would be refused" main.exe '..\evil.dll'
unrunnable "a name that climbs with a trailing space" "would be refused" main.exe 'a\.. \b'
unrunnable "a drive" "entry 'C:x' would be refused" main.exe 'C:x'
unrunnable "a root" "would be refused" main.exe '\Windows\x.dll'
unrunnable "a stream colon" "would be refused" main.exe 'a.txt:stream'
unrunnable "a device name" "entry 'lib.aux.txt' would be refused" main.exe 'lib\aux.txt'
unrunnable "a file where a folder is needed" "entry 'lib.x' needs a folder" main.exe lib 'lib\x'
unrunnable "a folder where a file is needed (case ignored)" "entry 'Lib' is a file where" main.exe 'lib\x' Lib
unrunnable "a main program too long to start" "the main program, has a name too long" "$(printf 'm%.0s' $(seq 800)).exe"
unrunnable "a main program that is a device" "would be refused" 'NUL'

craft "$work/climbs.bin" main.exe '..\..\escaped.dll'
mkdir -p "$work/x/into"
# A destination that holds links to outside, written with --force: refused,
# the outside unchanged; a file with two names gets its own. (Under Wine a
# link to a file looks like a plain file: it is replaced, never written
# through.)
mkdir -p "$work/outside" "$work/linked/lib"
echo precious > "$work/outside/precious.txt"
ln -s "$work/outside/precious.txt" "$work/linked/main.exe"
if [ "$windows" = --windows ]; then
    check "extract never writes through a file link in the destination" \
        "pack extract '$out/app.exe' -d '$work/linked' --force -q; grep -qx precious '$work/outside/precious.txt'"
else
    check "extract refuses a file link in the destination, naming it" \
        "! pack extract '$out/app.exe' -d '$work/linked' --force 2> '$work/extract-link' && grep -q 'main.exe is a link' '$work/extract-link' && grep -qx precious '$work/outside/precious.txt'"
fi
rm -rf "$work/linked"; mkdir -p "$work/linked"; ln -s "$work/outside" "$work/linked/lib"
check "extract refuses a folder link in the destination" \
    "! pack extract '$out/app.exe' -d '$work/linked' --force 2> '$work/extract-link' && grep -q 'is a link' '$work/extract-link' && [ \"\$(ls '$work/outside')\" = precious.txt ]"
rm -rf "$work/linked"; mkdir -p "$work/linked"; echo old > "$work/outside/shared"; ln "$work/outside/shared" "$work/linked/main.exe"
check "extract replaces a file with other names rather than writing through it" \
    "pack extract '$out/app.exe' -d '$work/linked' --force -q && grep -qx old '$work/outside/shared' && cmp -s '$app/main.exe' '$work/linked/main.exe' && [ -z \"\$(ls -A '$work/linked' | grep quorlin)\" ]"
# The destination itself may be reached through a link, which stays.
mkdir -p "$work/real-dest"; ln -s "$work/real-dest" "$work/dest-link"
check "extract into a destination reached through a link fills the folder it leads to" \
    "pack extract '$out/app.exe' -d '$work/dest-link' -q && [ -L '$work/dest-link' ] && [ -f '$work/real-dest/lib/small.txt' ]"

check "extract refuses what the launcher refuses, writing nothing outside" \
    "! pack extract '$work/climbs.bin' -d '$work/x/into' 2> '$work/extract' && grep -q 'escaped.dll. would be refused by the launcher' '$work/extract' && [ -z \"\$(find '$work' -name escaped.dll)\" ]"

# Names with control characters: list shows them escaped, one line each,
# and --json gives them exactly.
craft "$work/controls.bin" main.exe "$(printf 'a\nb\033[2Jc')"
check "list escapes control characters in names" \
    "pack list '$work/controls.bin' > '$work/list' && [ \$(wc -l < '$work/list') = 3 ] && grep -q -F 'a\\nb\\x1b[2Jc' '$work/list' && ! grep -q \$'\\033' '$work/list'"
check "list --json gives the exact names" \
    "pack list --json '$work/controls.bin' | python3 -c 'import json,sys; d=json.load(sys.stdin); assert [e[\"name\"] for e in d[\"entries\"]] == [\"main.exe\", \"a\\nb\\x1b[2Jc\"], d; assert d[\"files\"] == 2'"

if [ "$windows" != --windows ]; then
    ln -s "$h/app/main.exe" "$h/link.exe"
    hostile "-o a link to the main program" "is a file of the application folder" \
        build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/link.exe"
    rm "$h/link.exe"
    # As root a faulty packer would replace the device: root gets a private
    # twin of /dev/null, anyone else the real one, which they cannot replace.
    device=/dev/null
    if [ "$(id -u)" = 0 ] && mknod "$work/null" c 1 3 2>/dev/null; then device=$work/null; fi
    hostile "-o a character device" "not a regular file" build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$device"
    check "the device is still a device" "[ -c '$device' ]"
    mkfifo "$h/fifo"
    hostile "-o a FIFO" "not a regular file" build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/fifo"
    # The depfile likewise: a device, a link to one, a FIFO, or a link to an
    # input, each left as it was.
    ln -s /dev/null "$h/null-link"
    ln -s "$h/app/lib/x.js" "$h/input-link"
    while IFS='|' read -r what message depfile; do
        eval "want_code=2 hostile \"\$what\" \"\$message\" build '$h/app' -m main.exe --stub '$h/stub.exe' -o '$h/out.exe' --depfile $depfile"
    done <<'CASES'
--depfile a character device|the depfile .* is not a regular file|"$device"
--depfile a link to a character device|the depfile .*null-link exists and is not a regular file|"$h/null-link"
--depfile a FIFO|the depfile .*fifo exists and is not a regular file|"$h/fifo"
--depfile a link to a packed file|the depfile .*input-link is a file of the application folder|"$h/input-link"
CASES
    check "the device, the link and the FIFO are as they were" \
        "[ -c '$device' ] && [ -c /dev/null ] && [ \"\$(readlink '$h/null-link')\" = /dev/null ] && [ -p '$h/fifo' ]"
    rm "$h/fifo" "$h/null-link" "$h/input-link"
    ln -s "$h/secret" "$h/out.exe.partial"
    check "a planted out.exe.partial link is not written through" \
        "b -o '$h/out.exe' && [ \"\$(cat '$h/secret')\" = key ] && [ -L '$h/out.exe.partial' ] && [ -f '$h/out.exe' ] && [ ! -L '$h/out.exe' ]"
    rm -f "$h/out.exe" "$h/out.exe.partial"
    ln -s ../../secret "$h/app/lib/key"
    hostile "a link that leads out of the folder" "link .*lib/key leads to .*secret, outside the application folder" \
        build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/out.exe"
    rm "$h/app/lib/key"
    ln -s ../main.exe "$h/app/lib/again.exe"
    check "a link that stays inside the folder is followed" \
        "b -o '$h/out.exe' && pack list '$h/out.exe' | grep -q 'lib.again.exe'"
    rm -f "$h/out.exe" "$h/app/lib/again.exe"
    ln -s .. "$h/app/lib/up"
    hostile "a link loop" "a loop" build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/out.exe"
    rm "$h/app/lib/up"
    for name in $'lib\xc1\x9cx.dll' $'lone\x80' $'surrogate\xed\xa0\x80'; do
        touch "$h/app/$name"
        hostile "the name $(printf %q "$name") that is not UTF-8" "is not valid UTF-8" \
            build "$h/app" --main main.exe --stub "$h/stub.exe" -o "$h/out.exe"
        rm "$h/app/$name"
    done
    check "--main matches names ignoring case, as Windows does" \
        "pack build '$h/app' --main MAIN.EXE --stub '$h/stub.exe' --level 1 --quiet -o '$h/out.exe' && pack list '$h/out.exe' | head -n 1 | grep -q '  main.exe\$'"
    rm -f "$h/out.exe"
    deep=$h/app/deep; for i in $(seq 300); do deep=$deep/d; done
    mkdir -p "$deep" && echo x > "$deep/f"
    check "a real 300-level tree packs" "b -o '$h/out.exe' && pack list '$h/out.exe' | grep -q '^3 files'"
    rm -rf "$h/app/deep" "$h/out.exe"
fi

# Usage errors: one line naming the fault and where help is, exit code 2.
# A project file's faults are usage errors too, naming the file and the line.
printf 'app = "a"\nmain = "m"\n\nlevle = 3\n' > "$work/bad-key.toml"
printf 'app = "a"\nlevel = "3"\n' > "$work/bad-type.toml"
printf 'level = 30\n' > "$work/bad-range.toml"
usage_error() {  # expected message (grep -E), then the pack arguments
    local message=$1
    shift
    pack "$@" > "$work/usage.out" 2> "$work/usage.raw"
    local code=$?
    tr -d '\r' < "$work/usage.raw" > "$work/usage"  # Windows ends lines with CR LF
    # Wine may print its own lines; only ours count.
    local lines
    lines=$(grep -c '^quorlin-pack' "$work/usage")
    if [ "$code" != 2 ] || [ "$lines" != 1 ] || ! grep -q -E -- "$message.*\(see 'quorlin-pack( [a-z]+)? --help'\)$" "$work/usage" ||
        [ -s "$work/usage.out" ]; then
        fail "usage error for $* (exit code $code: $(head -c 300 "$work/usage"))"
    else
        pass "usage error for $*"
    fi
}
while IFS='|' read -r message args; do
    eval "usage_error \"\$message\" $args"
done <<'CASES'
no command given|
unknown command 'bild'; did you mean 'build'\?|bild
unknown option --levle; did you mean --level\?|build app --main m -o x.exe --levle 3
unknown option --fast|build app -m m -o x.exe --fast=yes
--main is required|build app -o x.exe
--output is required|create app -m m
APP_DIR is required|build -m m -o x.exe
unexpected argument 'two'|build app two -m m -o x.exe
--level: Value 0 not in range 1 to 22|build app -m m -o x.exe --level=0
--threads: Value x is not a number|build app -m m -o x.exe --threads x
--level: Value abc is not a number|build app -m m -o x.exe --level=abc
unknown command 'biuld'; did you mean 'build'\?|biuld
--file-version: a file version takes|build app -m m -o x.exe --file-version 1.2.3.4.5
--version: a file version takes|build app -m m -o x.exe --version x
give the file version once|build app -m m -o x.exe --version 1.2.3 --file-version 1.2.3
--name|template -o x.bin --name=
--name is required|template -o x.bin
--arg: 1 required VALUE missing|build app -m m -o x.exe --arg
--arg|build -m m -o x.exe -- app --arg x
--directory is required|extract app.exe
FILE is required|verify
unexpected argument 'b.exe'|list a.exe b.exe
unknown option --json|verify --json a.exe
unknown option --icon|create app -m m -o x.bin --icon a.ico
bad-key.toml:4: unknown key 'levle'; did you mean 'level'\?|build --config "$work/bad-key.toml"
bad-type.toml:2: level takes a whole number, not text|build --config "$work/bad-type.toml"
bad-range.toml:1: level: Value 30 not in range 1 to 22|build --config "$work/bad-range.toml"
cannot read the project file .*missing.toml|build --config "$work/missing.toml"
CASES
check "--opt=value, -m, -o, -q and -- are understood" \
    "cp -r '$app' '$work/-app' && pack build --main=main.exe -o '$out/short.exe' --stub='$stub' --level=3 -q -- '$work/-app' 2> '$work/short' && [ ! -s '$work/short' ] && pack list '$out/short.exe' | grep -q '^5 files'"
check "build --version VALUE still sets the file version, with a note naming --file-version" \
    "pack build '$app' -m main.exe -o '$out/old-version.exe' --stub '$stub' --level 1 -q --version 2.3.4 2> '$work/old' && grep -q 'note: build --version is now --file-version' '$work/old' && wrestool -l '$out/old-version.exe' | grep -q -- '--type=16 --name=1 '"
check "each command's help says what it does and lists only its options" \
    "pack template --help | grep -q -- '--name NAME REQUIRED' && ! pack template --help | grep -q 'default: the output' && ! pack create --help | grep -q -- '--icon' && pack create --help | grep -q 'used only to check'"

check "--exclude leaves out what its patterns match, and says which match nothing" \
    "pack build '$app' -m main.exe -o '$out/excluded.exe' --stub '$stub' --level 1 -q --exclude 'LIB/**/*.bin' --exclude=data/empty --exclude '*.nothing' 2> '$work/exclude' && pack list '$out/excluded.exe' | grep -q '^3 files' && ! pack list '$out/excluded.exe' | grep -q -e big.bin -e 'data.empty' && grep -q \"note: --exclude '\\*.nothing' leaves out no file\" '$work/exclude'"
check "--exclude '/logs' is anchored at the folder's top" \
    "mkdir -p '$work/anchored/logs' '$work/anchored/sub/logs' && cp '$main' '$work/anchored/main.exe' && echo a > '$work/anchored/logs/a' && echo b > '$work/anchored/sub/logs/b' &&
     pack build '$work/anchored' -m main.exe -o '$out/anchored.exe' --stub '$stub' --level 1 -q --exclude /logs && pack list '$out/anchored.exe' | tr -d '\\r' > '$work/anchored.list' && ! grep -q 'logs.a\$' '$work/anchored.list' && grep -q 'sub.logs.b\$' '$work/anchored.list'"
check "a depfile whose folder is missing is refused, naming the folder (an output's folder is made)" \
    "! pack build '$app' -m main.exe --stub '$stub' -o '$work/x.exe' --depfile '$work/nowhere/x.d' 2> '$work/nowhere' && grep -q \"the depfile's folder .*nowhere does not exist\" '$work/nowhere' && [ ! -e '$work/x.exe' ]"
check "an output that is the main program is refused, without a note that it is left out" \
    "! pack build '$app' -m main.exe --stub '$stub' -o '$app/main.exe' 2> '$work/self' && grep -q 'is a file of the application folder' '$work/self' && ! grep -q 'left out' '$work/self'"
refuses "a misspelt {APP_DIR} in an argument, with the nearest name" "did you mean \\{APP_DIR\\}\\?" build "$app" -m main.exe --stub "$stub" --arg '{APPDIR}\a.js'
refuses "a misspelt main program, with the nearest name" "did you mean 'main.exe'\\?" build "$app" -m mian.exe --stub "$stub"

# --dry-run: every file with its size, what --exclude left out, the kind and
# the unpack directory, and nothing written.
check "--dry-run lists what would be packed and writes nothing" \
    "pack build '$dep' -m main.exe -o '$work/dry.exe' --stub '$stub' --exclude logs --dry-run > '$work/dry' &&
     [ ! -e '$work/dry.exe' ] && [ -z \"\$(find '$work' -maxdepth 1 -name '.dry.exe*')\" ] &&
     python3 - '$work/dry' '$main' <<'PY'
import os, sys
lines = open(sys.argv[1]).read().replace(chr(13), '').splitlines()
main = os.path.getsize(sys.argv[2])
expected = ['%12d  main.exe' % main, '%12d  a b#c\$d.txt' % 2, '%12d  sub' % 2 + chr(92) + 'x.dll',
            'left out  logs' + chr(92) + \"l.log  (--exclude 'logs')\",
            '3 files, %d bytes; a console program unpacking into {CACHE_DIR}' % (main + 4) + chr(92) + 'Quorlin' + chr(92) + 'dry' + chr(92) + '{BUILD_ID}; nothing written to ' + lines[-1].split('nothing written to ')[1]]
assert lines == expected, (lines, expected)
PY"
refuses "a main program left out by --exclude" "main program 'main.exe' is left out by --exclude '\\*.exe'" build "$app" -m main.exe --stub "$stub" --exclude '*.exe'

# info: every field of an executable built with every option, as JSON.
# A 3x2 splash as a 24-bit BMP.
python3 -c "import struct,sys; sys.stdout.buffer.write(b'BM' + struct.pack('<IIIIiiHHIIiiII', 78, 0, 54, 40, 3, 2, 1, 24, 0, 24, 0, 0, 0, 0) + bytes(24))" >"$work/splash.bmp"
check "info --json shows every field of an executable built with every option" \
    "pack build '$app' -m main.exe -o '$out/full.exe' --stub '$stub' --level 1 -q --console --name Full.App \
        --unpack-dir '{TEMP}\\Vendor\\Full' --file-version 2.5.0.7 --company 'Vendor \"Q\"' --product Full \
        --description 'A full app' --copyright '(c) me' --icon '$work/one.ico' --splash '$work/splash.bmp' &&
     pack info --json '$out/full.exe' > '$work/info.json' && pack list --json '$out/full.exe' > '$work/list.json' &&
     python3 - '$work/info.json' '$work/list.json' '$out/full.exe' <<'PY'
import json, os, sys
info = json.load(open(sys.argv[1]))
listing = json.load(open(sys.argv[2]))
expected = {
    'kind': 'executable', 'name': 'Full.App', 'unpackDir': '{TEMP}\\\\Vendor\\\\Full', 'subsystem': 'console',
    'icon': True, 'splash': {'width': 3, 'height': 2}, 'entryIndex': {'present': True, 'bound': True}, 'signed': False,
    'fileBytes': os.path.getsize(sys.argv[3]),
}
for key, value in expected.items():
    assert info[key] == value, (key, info[key], value)
assert 'buildId' not in info or isinstance(info['buildId'], str)
version = info['version']
assert version['fileVersion'] == '2.5.0.7' and version['productVersion'] == '2.5.0.7', version
assert version['strings'] == {'CompanyName': 'Vendor \x22Q\x22', 'FileDescription': 'A full app', 'FileVersion': '2.5.0.7',
    'InternalName': 'Full.App', 'LegalCopyright': '(c) me', 'OriginalFilename': 'full.exe', 'ProductName': 'Full',
    'ProductVersion': '2.5.0.7'}, version['strings']
assert 0 < info['payloadBytes'] < info['fileBytes']
for key, value in info.items():
    assert listing[key] == value, ('list --json differs', key)
assert listing['files'] == 5 and len(listing['entries']) == 5
PY"
check "info on a bare build and on a payload file" \
    "pack info --json '$out/app.exe' | python3 -c 'import json,sys; d=json.load(sys.stdin); assert d[\"name\"] == \"app\" and d[\"version\"] is None and d[\"subsystem\"] == \"console\" and d[\"arguments\"] == [], d' &&
     pack info --json '$out/payload.bin' | python3 -c 'import json,sys; d=json.load(sys.stdin); assert d[\"kind\"] == \"payload\" and d[\"payloadBytes\"] == d[\"fileBytes\"], d' &&
     pack info '$out/app.exe' | grep -q '^entry index  *yes, bound to the payload' &&
     pack info '$out/app.exe' | grep -q '^splash  *no\b' && pack info '$out/full.exe' | grep -q '^splash  *3x2 pixels'"

check "build finds its launcher without --stub, started from another folder" \
    "(cd '$work' && unset QUORLIN_STUB && pack build '$app' -m main.exe -o '$out/found.exe' --name same --level 1 -q) &&
     pack build '$app' -m main.exe -o '$out/given.exe' --name same --stub '$stub' --level 1 -q && cmp -s '$out/found.exe' '$out/given.exe'"

# quorlin.toml: build's options in a file, relative paths from its folder,
# the command line's options over the file's (a list replaced whole).
cfg=$work/cfg
mkdir -p "$cfg/out" "$work/elsewhere"
cat > "$cfg/quorlin.toml" <<TOML
app = "../app"            # from the file's folder, not the current one
main = "main.exe"
output = "out/cfg.exe"
stub = "$stub"
level = 1
quiet = true
exclude = ["*.txt", "big.bin"]
arg = ["one", "two"]
company = "File Co"
TOML
entries() { pack list --json "$1" | python3 -c 'import json, sys; d = json.load(sys.stdin); print(" ".join(sorted(e["name"].replace(chr(92), "/") for e in d["entries"])), "|", " ".join(d["arguments"]), "|", d["version"]["strings"]["CompanyName"])'; }
check "build --config takes the file's options, its paths from its folder, and names the file in the depfile" \
    "(cd '$work/elsewhere' && pack build --config ../cfg/quorlin.toml --depfile '$work/cfg.d') 2> '$work/cfg.err' && [ ! -s '$work/cfg.err' ] &&
     [ \"\$(entries '$cfg/out/cfg.exe')\" = 'data/empty data/zero-crc main.exe | one two | File Co' ] && grep -q -E '^  (Z:)?$cfg/quorlin.toml ' '$work/cfg.d'"
check "build with no folder reads quorlin.toml from the current folder; the command line's options win, lists whole" \
    "(cd '$cfg' && pack build --exclude '*.bin' --arg three --company 'Line Co' -o '$work/over.exe') &&
     [ \"\$(entries '$work/over.exe')\" = 'data/empty data/zero-crc lib/small.txt main.exe | three | Line Co' ]"
check "an empty --arg= on the command line replaces the file's arguments" \
    "(cd '$cfg' && pack build --arg= -o '$work/over-empty.exe') && [ \"\$(pack list '$work/over-empty.exe' | tr -d '\\r' | grep '^fixed argument')\" = \"fixed argument 1: ''\" ]"
check "a folder on the command line leaves the current folder's quorlin.toml unread" \
    "(cd '$cfg' && pack build '$app' -m main.exe -o '$work/plain.exe' --stub '$stub' --level 1 -q) && [ \"\$(pack list --json '$work/plain.exe' | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"files\"])')\" = 5 ]"

# init: a folder whose one .exe carries a version resource gives a file that
# build packs as it is.
proj=$work/proj
mkdir -p "$proj/tool/data"
pack build "$app" -m main.exe -o "$proj/tool/Tool.exe" --stub "$stub" --level 1 -q --file-version 3.4.5.6 \
    --company 'Tool "Co"' --product Tool --description 'A tool' --copyright '(c) us'
echo d > "$proj/tool/data/d.txt"
check "init writes quorlin.toml from the folder's program and its version resource" \
    "(cd '$proj' && pack init tool) 2> /dev/null && python3 - '$proj/quorlin.toml' <<'PY'
import sys, tomllib
text = open(sys.argv[1]).read()
settings = tomllib.loads(text)
assert settings == {'app': 'tool', 'main': 'Tool.exe', 'name': 'Tool', 'output': 'Tool.exe', 'file-version': '3.4.5.6',
    'company': 'Tool \"Co\"', 'product': 'Tool', 'description': 'A tool', 'copyright': '(c) us'}, settings
# Every other option is there, commented out with its default.
for line in ['# level = 19', '# keep-versions = 2', '# exclude = []', '# console = false', '# stub = \"\"']:
    assert line + '\n' in text, line
PY"
check "build packs what init wrote" \
    "(cd '$proj' && pack build --stub '$stub' --level 1 -q) && pack info --json '$proj/Tool.exe' | python3 -c 'import json,sys; d = json.load(sys.stdin); assert d[\"name\"] == \"Tool\" and d[\"version\"][\"fileVersion\"] == \"3.4.5.6\", d' &&
     pack list '$proj/Tool.exe' | head -n 1 | tr -d '\\r' | grep -q '  Tool.exe\$'"
check "init keeps an existing quorlin.toml unless --force" \
    "echo '# mine' > '$proj/quorlin.toml' && ! (cd '$proj' && pack init tool) 2> '$work/init.err' && grep -q 'already here; --force' '$work/init.err' && [ \"\$(cat '$proj/quorlin.toml')\" = '# mine' ] &&
     (cd '$proj' && pack init tool --force) 2> /dev/null && grep -q \"^main = 'Tool.exe'\" '$proj/quorlin.toml'"
cp "$main" "$proj/tool/Other.exe"
check "init with two programs leaves main to the user, and build asks for it" \
    "(cd '$proj' && pack init tool --force) 2> /dev/null && grep -q '^# main = .*2 .exe files' '$proj/quorlin.toml' && ! grep -q '^name' '$proj/quorlin.toml' &&
     (cd '$proj' && pack build -o x.exe 2>&1) | grep -q -- '--main is required'"

# init on a node application: node (or node.exe) as main, the package's bin
# script as the fixed argument, its name and version from package.json and
# nothing of node's own version resource (Tool.exe stands for a node.exe that
# carries one); on a Linux folder, its ELF program, and an output without .exe.
mkdir -p "$proj/nodeapp/bin" "$proj/linuxapp"
cp "$proj/tool/Tool.exe" "$proj/nodeapp/node.exe"
echo 'console.log(1)' > "$proj/nodeapp/bin/cli.js"
cat > "$proj/nodeapp/package.json" <<'JSON'
{"name": "@acme/hello-cli", "version": "1.4.2-beta.1", "description": "says \"hello\"",
 "scripts": {"test": "node -e \"[1,{}]\""}, "keywords": ["a", ["b"], {"c": null}], "private": true,
 "bin": {"hello": "./bin/cli.js", "other": "./bin/other.js"}, "main": "index.js"}
JSON
cp /bin/true "$proj/linuxapp/tool"
cp /bin/true "$proj/linuxapp/libtool.so.1"
echo text > "$proj/linuxapp/README"
init_case() {  # folder, then the settings expected, as a Python dict
    (cd "$proj" && pack init "$1" --force) 2> /dev/null && python3 - "$proj/quorlin.toml" "$2" <<'PY'
import ast, sys, tomllib
settings = tomllib.loads(open(sys.argv[1]).read())
assert settings == ast.literal_eval(sys.argv[2]), settings
PY
}
check "init on a node folder takes main, arg, name and version from package.json, not node.exe's identity" \
    "init_case nodeapp \"{'app': 'nodeapp', 'main': 'node.exe', 'name': 'hello-cli', 'output': 'hello-cli.exe', 'arg': ['{APP_DIR}\\\\\\\\bin\\\\\\\\cli.js'], 'file-version': '1.4.2', 'product': '@acme/hello-cli'}\""
check "init on a Linux folder takes its one ELF program, and an output without .exe" \
    "init_case linuxapp \"{'app': 'linuxapp', 'main': 'tool', 'name': 'tool', 'output': 'tool'}\""
check "build packs what init wrote for the node folder, the script as fixed argument" \
    "(cd '$proj' && pack init nodeapp --force && pack build --stub '$stub' --level 1 -q) 2> /dev/null && pack info --json '$proj/hello-cli.exe' | python3 -c 'import json,sys; d = json.load(sys.stdin); assert d[\"name\"] == \"hello-cli\" and d[\"arguments\"] == [\"{APP_DIR}\\\\bin\\\\cli.js\"] and \"CompanyName\" not in d[\"version\"][\"strings\"], d'"

# The output's missing folders are made, for build and create alike.
check "build and create make the output's missing folders" \
    "pack build '$app' -m main.exe -o '$out/dist/new/App.exe' --stub '$stub' --level 1 -q && [ -f '$out/dist/new/App.exe' ] &&
     pack create '$app' -m main.exe -o '$out/dist2/deeper/app.payload' --level 1 -q && [ -f '$out/dist2/deeper/app.payload' ]"
check "an output folder that cannot be made is refused, naming it" \
    "echo file > '$out/plain-file' && ! pack build '$app' -m main.exe -o '$out/plain-file/sub/App.exe' --stub '$stub' --level 1 -q 2> '$work/nofolder' && grep -q 'plain-file.sub.* cannot be made' '$work/nofolder'"

# A Linux executable from either packer, with the Linux launcher it finds
# without --stub: runnable where the system keeps the bit, else a note says
# how to make it so.
mkdir -p "$work/linux-main"
cp /bin/true "$work/linux-main/tool"
check "--target linux-x64 finds the Linux launcher without --stub, and the output can be run (or a note says how)" \
    "(unset QUORLIN_LINUX_STUB; pack build '$work/linux-main' -m tool -o '$out/linux-tool' --target linux-x64 --level 1) > /dev/null 2> '$work/linux-note' &&
     pack info --json '$out/linux-tool' | grep -q '\"target\": \"linux-x64\"' &&
     if [ '$windows' = --windows ]; then grep -q 'chmod +x' '$work/linux-note'; else [ -x '$out/linux-tool' ] && ! grep -q 'chmod' '$work/linux-note' && XDG_CACHE_HOME='$work/cache' '$out/linux-tool'; fi"
check "--linux-stub is the launcher of a Linux executable, --stub then the Windows one" \
    "pack build '$work/linux-main' -m tool -o '$out/linux-stub' --stub '$stub' --linux-stub '$out/linux-tool' --level 1 -q 2> '$work/linux-stub' && grep -q 'already carried a payload' '$work/linux-stub' &&
     pack build '$app' -m main.exe -o '$out/windows-stub.exe' --stub '$stub' --linux-stub '$out/linux-tool' --level 1 -q && pack info --json '$out/windows-stub.exe' | grep -q '\"target\": \"windows-x64\"'"

# Which Quorlin made an executable: info says it, from an item the launcher
# never reads; one without it was made before 0.5.0.
version=$(sed -n -E 's/^project\(quorlin VERSION ([0-9.]+) .*/\1/p' "$here/CMakeLists.txt")
check "info says which Quorlin made an executable, for both systems, in JSON and text" \
    "pack info --json '$out/app.exe' | grep -q '\"packerVersion\": \"$version\"' && pack info --json '$out/linux-tool' | grep -q '\"packerVersion\": \"$version\"' &&
     pack info '$out/app.exe' | tr -d '\\r' | grep -q -x 'made by         Quorlin $version'"
# The same Linux executable with its item renamed, as an earlier packer made
# it: the directory's record for 35 becomes 99, its CRC-32 made again.
python3 - "$out/linux-tool" "$out/linux-old" <<'PY'
import struct, sys, zlib
b = bytearray(open(sys.argv[1], 'rb').read())
count = struct.unpack_from('<I', b, len(b) - 16)[0]
start = len(b) - 24 - 24 * count
for i in range(count):
    if struct.unpack_from('<I', b, start + 24 * i)[0] == 35:
        struct.pack_into('<I', b, start + 24 * i, 99)
crc = zlib.crc32(bytes(b[start:len(b) - 24]))
struct.pack_into('<I', b, len(b) - 12, crc)
open(sys.argv[2], 'wb').write(b)
PY
check "info of an executable from a packer before 0.5.0: null in JSON, unknown in text" \
    "pack info --json '$out/linux-old' | grep -q '\"packerVersion\": null' && pack info '$out/linux-old' | tr -d '\\r' | grep -q '^made by         unknown (a Quorlin before 0.5.0)'"
check "the Quorlin version is not part of the build identity" \
    "[ \"\$(pack info --json '$out/linux-old' | grep -o '\"buildId\": \"[^\"]*\"')\" = \"\$(pack info --json '$out/linux-tool' | grep -o '\"buildId\": \"[^\"]*\"')\" ]"

# The notices an application must carry, compiled into the packer: each
# launcher's libraries and no other's; build --notices writes the same text.
check "notices names each launcher's libraries, and only those" \
    "pack notices --target windows-x64 > '$work/notices-win' && pack notices --target linux-x64 > '$work/notices-linux' &&
     grep -q 'libzstd1/copyright' '$work/notices-win' && grep -q 'libdeflate0/copyright' '$work/notices-win' && grep -q 'mingw-w64-common/copyright' '$work/notices-win' && ! grep -q 'musl/copyright' '$work/notices-win' &&
     grep -q 'libzstd1/copyright' '$work/notices-linux' && grep -q 'musl/copyright' '$work/notices-linux' && ! grep -q 'mingw-w64-common/copyright' '$work/notices-linux' &&
     ! grep -q -E 'libcli11|libtomlplusplus|libc6/' '$work/notices-win' '$work/notices-linux'"
check "build --notices FILE and notices -o FILE write exactly the text of the executable's system" \
    "pack build '$work/linux-main' -m tool -o '$out/with-notices' --level 1 -q --notices '$out/notices/linux.txt' 2> /dev/null && pack notices --target linux-x64 -o '$out/notices-linux.txt' &&
     cmp -s '$out/notices/linux.txt' '$out/notices-linux.txt' && pack notices --target linux-x64 | tr -d '\\r' | cmp -s - '$out/notices-linux.txt'"

check "--depfile-target names the rule's target as given, the inputs still absolute" \
    "pack build '$app' -m main.exe -o '$out/dt.exe' --stub '$stub' --level 1 -q --depfile '$work/dt.d' --depfile-target 'CMakeFiles/a b.dir/dt.exe' &&
     head -n 1 '$work/dt.d' | grep -q -x 'CMakeFiles/a\\\\ b.dir/dt.exe: \\\\' && grep -q -E '^  (Z:)?$app/main.exe ' '$work/dt.d'"
check "--help for each command" "(for c in build create list info extract verify template init notices; do pack \$c --help | grep -q '^usage: quorlin-pack '\$c || exit 1; done)"
check "help and help COMMAND" "pack help | grep -q '^usage: quorlin-pack <command>' && pack help build | grep -q '^usage: quorlin-pack build'"
check "the overview says both systems" "pack --help | grep -q 'for Windows x64 or Linux x86-64' && ! pack --help | grep -q 'Packs a Windows application'"
check "--version: the project's version first, then the libraries that shape the output" \
    "pack --version | tr -d '\\r' > '$work/version' && [ \"\$(head -n 1 '$work/version')\" = 'quorlin-pack $version' ] && grep -q -E '^zstd [0-9]+\\.[0-9]+\\.[0-9]+\$' '$work/version' && grep -q -E '^libdeflate [0-9]' '$work/version' && grep -q -E '^xxhash [0-9]' '$work/version'"

report
