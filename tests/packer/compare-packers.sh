#!/usr/bin/env bash
# Compares two quorlin-pack binaries command line by command line: a change
# meant to move code without changing behaviour (a refactoring of the packer)
# shows here as "0 differ". Each command line below runs once per binary, in
# a fresh scratch folder at the same path holding the same fixtures; its
# standard output, its standard error (the binary's own path replaced by
# PACKER, and the time a summary reports by T), its exit code and every file
# left in the folder are compared byte for byte. Not a test of either
# packer: both may be wrong the same way.
#
# usage: compare-packers.sh OLD_PACKER NEW_PACKER WINDOWS_STUB LINUX_STUB WINDOWS_MAIN
#   WINDOWS_STUB  the Windows launcher built without a payload (quorlin-launcher.exe)
#   LINUX_STUB    the Linux one (quorlin-launcher-linux)
#   WINDOWS_MAIN  a small Windows program to pack (build/host/tests/host/tiny-pe.exe)
# With KEEP=1 the results stay in the folder it names at the end.
set -u
if [ $# -ne 5 ]; then
    sed -n '/^# usage:/,/^# With/p' "$0" | sed 's/^# //' >&2
    exit 2
fi
old=$(realpath "$1") new=$(realpath "$2")
work=$(mktemp -d /tmp/compare-packers-XXXXXX)
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT

# The stubs at a path outside the scratch folder, the defaults of both
# binaries through the environment, so that neither looks beside itself.
mkdir -p "$work/stubs"
cp "$3" "$work/stubs/launcher.exe"
cp "$4" "$work/stubs/launcher-linux"
export QUORLIN_STUB=$work/stubs/launcher.exe QUORLIN_LINUX_STUB=$work/stubs/launcher-linux
export LC_ALL=C TZ=UTC
unset QUORLIN_TEST_LOCALAPPDATA

# The fixtures every command line starts from.
f=$work/fixtures
mkdir -p "$f/app/lib/deep" "$f/app/data" "$f/linuxapp/bin" "$f/proj/app"
cp "$5" "$f/app/main.exe"
cp "$5" "$f/proj/app/tool.exe"
python3 - "$f" <<'PY'
import os, random, struct, sys, zlib
f = sys.argv[1]
random.seed(34)
def write(name, data):
    open(os.path.join(f, name), "wb").write(data)
write("app/lib/deep/big.bin", bytes(random.getrandbits(8) for _ in range(70000)))
write("app/lib/small.dll", b"MZ not really a library\n")
write("app/data/readme.txt", b"hello\n")
write("app/data/empty", b"")
write("linuxapp/bin/data.txt", b"data\n")
write("linuxapp/run.sh", b"#!/bin/sh\necho run\n")
# A 2x2 32-bit icon image (a BMP without its file header) in an .ico.
image = struct.pack("<IiiHHIIiiII", 40, 2, 4, 1, 32, 0, 16, 0, 0, 0, 0) + bytes(16) + bytes(8)
write("icon.ico", struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 2, 2, 0, 0, 1, 32, len(image), 22) + image)
write("bad.ico", b"not an icon")
# A 3x2 24-bit BMP and a 2x2 PNG with transparency.
write("splash.bmp", b"BM" + struct.pack("<IIIIiiHHIIiiII", 78, 0, 54, 40, 3, 2, 1, 24, 0, 24, 0, 0, 0, 0) + bytes(24))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes([255, 0, 0, 128, 0, 255, 0, 255]) for _ in range(2))
write("splash.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) +
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
write("app.manifest", b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
</requestedPrivileges></security></trustInfo></assembly>
""")
write("proj/quorlin.toml", b'app = "app"\nmain = "tool.exe"\noutput = "tool.exe.out"\nname = "tool"\nlevel = 1\n'
      b'arg = ["--first", "{APP_DIR}\\\\x"]\nquiet = true\n')
write("bad.toml", b'app = "app"\nmian = "main.exe"\n')
PY
cp /bin/true "$f/linuxapp/main"
mkdir -p "$f/manifestapp"
cp "$5" "$f/manifestapp/main.exe"
cp "$f/app.manifest" "$f/manifestapp/main.exe.manifest"

# The command lines, one a line, run by bash in the scratch folder; `pack`
# is the binary under comparison. Lines may chain commands on what they
# wrote (build, then info on its output).
# W and L: a Windows and a Linux folder, written to app.exe and app.bin;
# W0 and L0 the same for a line that gives its own output and level.
W0="app -m main.exe --quiet" L0="linuxapp -m main --quiet"
W="$W0 -o app.exe --level 1" L="$L0 -o app.bin --level 1"
cat > "$work/lines" <<EOF
pack
pack --help
pack --version
pack help
pack help build
pack help nothing
pack nothing
pack build --help
pack create --help
pack list --help
pack info --help
pack extract --help
pack verify --help
pack template --help
pack init --help
pack build
pack build app
pack build app -m main.exe
pack build app -m main.exe -o app.exe --levle 3
pack build app -m main.exe -o app.exe --level 99
pack build app -m main.exe -o app.exe --level x
pack build app -m main.exe -o app.exe --threads -1
pack build $W --console --windowed
pack build $W --target mac-x64
pack build $W --execution-level sometimes
pack build $W --file-version 1.2.x
pack build $W --unpack-dir relative/x
pack build $W --unpack-dir '{PID}\\x'
pack build $W --name ''
pack build $W --name 'a/b'
pack build $W --progress-text ''
pack build $W --payload p.bin
pack build $W -o app
pack build app -m missing.exe -o app.exe
pack build $W --icon bad.ico
pack build $W --icon missing.ico
pack build $W --splash app.manifest
pack create
pack create app -m main.exe
pack list
pack list missing.exe
pack info
pack extract app.exe
pack verify
pack verify fixtures-none.bin extra
pack template
pack template --name
pack init
pack build $W --arg x --arg=-v --arg= --arg -v && pack info app.exe --json
pack build $W --arg '{APP_DIR}\\app\\main.js' --arg 'two words' && pack info app.exe
pack build $W --arg '{CACHE_DIR}'
pack build $W --arg
pack build $L --arg=--flag --arg '{APP_DIR}/x' && pack info app.bin --json
cd proj && pack build && pack info tool.exe.out
cd proj && pack build --level 2 --name other && pack info tool.exe.out --json
pack build --config proj/quorlin.toml && pack list proj/tool.exe.out
pack build --config bad.toml
pack build --config missing.toml
pack init proj/app && cat quorlin.toml
pack init proj
pack init proj --force && cat proj/quorlin.toml
pack init missing
pack template --name x -o t.bin
pack template --name x --unpack-dir '{CACHE_DIR}\\Vendor\\x' -o t.bin && od -c t.bin
pack template --name x --unpack-dir '{CACHE_DIR}\\Vendor\\Tool\\{VERSION}' --version 2.1.0 -o t.bin && od -c t.bin
pack template --name x --unpack-dir '{CACHE_DIR}\\{BUILD_ID}' -o t.bin
pack create $W0 -o p.bin && pack template --name app --payload p.bin -o t.bin --index-out i.bin --application-out a.bin
pack build $W
pack build $W0 -o app.exe --threads 1 --level 3 --exclude 'lib/deep/*' --exclude '*.txt'
pack build $W --dry-run --exclude 'data/*'
pack build $W --depfile app.d && cat app.d
pack build $W --icon icon.ico && pack info app.exe
pack build $W --splash splash.png && pack info app.exe --json
pack build $W --splash splash.bmp --no-progress
pack build $W --progress-text 'Getting ready...' --keep-versions 2
pack build $W --file-version 1.2.3.4 --company Co --product Prod --description Desc --copyright '(c) Co' && pack info app.exe
pack build $W --version 1.2.3 --company Co
pack build $W --execution-level requireAdministrator && pack info app.exe --json
pack build $W --execution-level highestAvailable --console
pack build $W --windowed --unpack-dir '{CACHE_DIR}\\Vendor\\{NAME}\\{VERSION}' --file-version 3.0.0 && pack info app.exe
pack build manifestapp -m main.exe -o app.exe --level 1
pack build manifestapp -m main.exe -o app.exe --level 1 --execution-level asInvoker
pack build $W && pack build $W0 --level 1 --name again -o again.exe --stub app.exe
pack build $W --target linux-x64
pack build $L && pack info app.bin && pack list app.bin --json
pack build $L --icon icon.ico --company Co
pack build $L --splash splash.png
pack build $L --execution-level requireAdministrator
pack build linuxapp -m run.sh -o app.bin --level 1 --quiet && pack verify app.bin
pack build linuxapp -m run.sh -o app.bin --level 1 --quiet --target linux-x64 && pack info app.bin --json
pack build $L --target windows-x64
pack build $L && pack build $L0 --level 1 -o again.bin --stub app.bin
pack create $L0 -o p.bin && pack build --payload p.bin -o app.bin --quiet --target linux-x64 && pack verify app.bin
pack create $W0 -o p.bin && pack build --payload p.bin -o app.exe --quiet --icon icon.ico && pack list app.exe
pack build $W && pack list app.exe
pack build $W && pack list app.exe --json
pack build $W && pack info app.exe
pack build $W && pack verify app.exe
pack build $W && pack extract app.exe -d out && pack extract app.exe -d out
pack build $W && pack extract app.exe -d out && pack extract app.exe -d out --force
pack build $L && pack extract app.bin -d out && pack list app.bin
pack create $W0 -o p.bin && pack list p.bin --json && pack info p.bin && pack verify p.bin
pack list app/main.exe
pack info app/lib/small.dll --json
EOF

# Runs every line with one binary; its results go to $work/NAME/N.
run_all() {
    local name=$1 packer=$2 n=0 line
    mkdir -p "$work/$name"
    while IFS= read -r line; do
        n=$((n + 1))
        rm -rf "$work/run" && cp -a "$f" "$work/run"
        (
            cd "$work/run" || exit 99
            pack() { "$packer" "$@"; }
            eval "$line"
        ) > "$work/$name/$n.out" 2> "$work/$name/$n.err" < /dev/null
        echo $? > "$work/$name/$n.rc"
        # The binary's path, and the time a summary reports, which no two runs share.
        sed -i -E -e "s|$packer|PACKER|g" -e 's/, [0-9]+\.[0-9] s$/, T s/' "$work/$name/$n.err" "$work/$name/$n.out"
        mv "$work/run" "$work/$name/$n.files"
    done < "$work/lines"
}
run_all old "$old"
run_all new "$new"

total=0 differ=0
while IFS= read -r line; do
    total=$((total + 1))
    what=""
    for part in out err rc; do
        cmp -s "$work/old/$total.$part" "$work/new/$total.$part" || what+=" $part"
    done
    diff -r -q "$work/old/$total.files" "$work/new/$total.files" > /dev/null || what+=" files"
    if [ -n "$what" ]; then
        differ=$((differ + 1))
        echo "DIFFERS ($what ): $line"
        for part in out err rc; do
            diff "$work/old/$total.$part" "$work/new/$total.$part" | head -n 10 | sed 's/^/    /'
        done
        diff -r -q "$work/old/$total.files" "$work/new/$total.files" | head -n 10 | sed 's/^/    /'
    fi
done < "$work/lines"
[ "${KEEP:-}" = 1 ] && echo "results in $work"
echo "$total command lines, $differ differ"
[ "$differ" -eq 0 ]
