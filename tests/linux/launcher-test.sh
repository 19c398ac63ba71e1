#!/usr/bin/env bash
# The Linux launcher end to end, natively: a real program packed with the
# packer and run as a user runs it, from a shell that looks at what the
# program saw and at what the launcher ends with.
#   launcher-test.sh PACKER LINUX_LAUNCHER PROBE [WINDOWS_LAUNCHER]
set -uo pipefail
pack=$1 stub=$2 probe=$3 windows_stub=${4:-}
work=$(mktemp -d)
children=()
cleanup() {
    for pid in "${children[@]}"; do kill -9 "$pid" 2>/dev/null; done
    for mount in "$work/ro" "$work/full"; do mountpoint -q "$mount" 2>/dev/null && umount "$mount"; done
    rm -rf "$work"
}
trap cleanup EXIT
export QUORLIN_LINUX_STUB=$stub XDG_CACHE_HOME=$work/cache
unset XDG_RUNTIME_DIR
source "$(dirname "$0")/checks.sh"
# Waits up to 5 s for a file to appear.
await() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done; return 1; }
# Starts a launcher in the background whose program writes its pid to
# $work/pid; $launcher is the launcher's pid. False when the program did not
# start.
start_program() {
    rm -f "$work/pid"
    "$@" &
    launcher=$!
    children+=("$launcher")
    await "$work/pid"
}

# The application: the probe as main program, a script the packer must keep
# executable, a data file it must not, and a file in a folder.
app=$work/app
mkdir -p "$app/lib" "$app/data/deep"
cp "$probe" "$app/probe"
printf '#!/bin/sh\necho tool ran\n' >"$app/lib/tool.sh"
chmod 755 "$app/lib/tool.sh"
printf 'plain data\n' >"$app/data/plain.txt"
chmod 644 "$app/data/plain.txt"
head -c 300000 /dev/urandom >"$app/data/deep/blob.bin"
mkdir -p "$work/out"
"$pack" build "$app" -m probe -o "$work/out/probe-app" -q || { echo "FAIL: build"; exit 1; }
exe=$work/out/probe-app
build_id=$("$pack" info --json "$exe" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')
folder=$work/cache/Quorlin/probe-app/$build_id
check "info names the target" 1 "$("$pack" info --json "$exe" | grep -c '"target": "linux-x64"')"
check "an ELF file" "$(printf '\177ELF')" "$(head -c 4 "$exe")"

# What a target cannot start is refused, and nothing is written.
refused() {  # DESCRIPTION TEXT-EXPECTED, then the build's arguments
    local what=$1 text=$2
    shift 2
    local message
    message=$("$pack" build "$@" -o "$work/out/refused" -q 2>&1)
    check "$what: refused" 1 "$([ $? -ne 0 ] && grep -c -F -- "$text" <<<"$message")"
    check "$what: nothing written" no "$([ -e "$work/out/refused" ] && echo yes || echo no)"
}
mkdir -p "$work/not-a-program"
printf 'MZ but no PE\n' >"$work/not-a-program/tool.exe"
printf 'plain text\n' >"$work/not-a-program/notes"
refused "an ELF main program for Windows" "is not a Windows program" "$app" -m probe --target windows-x64
refused "a Windows main program for Linux" "neither an x86-64 ELF program nor a script" \
    "$work/not-a-program" -m tool.exe --target linux-x64
refused "text as main program" "is not a Windows program" "$work/not-a-program" -m notes
refused "a launcher that is no ELF program" "not an x86-64 Linux program" "$app" -m probe --stub "$app/data/plain.txt"
refused "an execution level for Linux" "is for Windows executables" "$app" -m probe --execution-level requireAdministrator
# A 1x1 24-bit BMP: a splash the packer can read, which no Linux executable shows.
printf 'BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0'\
'\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0' >"$work/splash.bmp"
refused "a splash for Linux" "is for Windows executables" "$app" -m probe --splash "$work/splash.bmp"

# An output inside the application folder: the next build leaves the
# earlier one out and replaces it, as for Windows.
cp -r "$app" "$work/inside"
for round in 1 2; do
    message=$("$pack" build "$work/inside" -m probe -o "$work/inside/packed" 2>&1)
    check "build $round into the folder" 0 "$?"
done
check "the earlier output left out" 1 "$(grep -c 'lies in the application folder' <<<"$message")"
check "the earlier output not packed" 0 "$("$pack" list "$work/inside/packed" | grep -c ' packed$')"
rm -rf "$work/inside"

# Arguments reach the program exactly: spaces, quotes, empty, backslashes,
# UTF-8, bytes that are not UTF-8, what looks like an option.
arguments=("a b" "" 'q"uote' "it's" 'back\slash' 'trail\' '\\"' "é ü 日本" $'\xff\xfe' "--" "-x" $'tab\there' $'new\nline' '*' '$HOME')
expected=$(printf '%s\0' "${arguments[@]}" | od -An -c)
actual=$("$exe" args "${arguments[@]}" | od -An -c)
check "arguments exact" "$expected" "$actual"
check "no arguments" "" "$("$exe" args | od -An -c)"

# The documented environment, with the same names as on Windows.
environment=$(cd "$work/out" && ./probe-app env QUORLIN_APP_DIR BELVAK_ONEFILE_DIRECTORY BELVAK_ORIGINAL_ARGV0)
check "environment" "QUORLIN_APP_DIR=$folder
BELVAK_ONEFILE_DIRECTORY=$work/out
BELVAK_ORIGINAL_ARGV0=./probe-app" "$environment"
parent=$("$exe" env BELVAK_ONEFILE_PARENT)
[[ $parent =~ ^BELVAK_ONEFILE_PARENT=[1-9][0-9]*$ ]] || fail "BELVAK_ONEFILE_PARENT: $parent"

# Exit codes and deaths by signal, as the shell sees the program's own.
for code in 0 1 42 255; do
    "$exe" exit "$code"
    check "exit $code" "$code" "$?"
done
# A death by signal is told from an exit with code 128 + N by the wait
# status itself (Python gives -N for it).
ended() { python3 -c 'import subprocess, sys; print(subprocess.run(sys.argv[1:]).returncode)' "$@"; }
for signal in 15 9 11 6 2; do
    "$exe" signal "$signal" 2>/dev/null
    check "death by signal $signal: the shell's code" "$((128 + signal))" "$?"
    check "death by signal $signal: the wait status" "-$signal" "$(ended "$exe" signal "$signal" 2>/dev/null)"
done
check "exit 143 is no signal" 143 "$(ended "$exe" exit 143)"

# Signals sent to the launcher reach the program, which decides what they
# mean; the launcher ends as it does. Ctrl+C reaches the whole process group.
for case in "TERM launcher 15" "INT launcher 2" "INT group 2"; do
    read -r name target number <<<"$case"
    rm -f "$work/pid.got"
    if ! start_program setsid "$exe" wait "$work/pid"; then fail "$case: the program did not start"; continue; fi
    if [ "$target" == group ]; then kill -"$name" -- "-$launcher"; else kill -"$name" "$launcher"; fi
    # A signal that never reaches the program fails here, not by a hang.
    for _ in $(seq 200); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$launcher" 2>/dev/null && kill -9 "$(cat "$work/pid")" "$launcher" 2>/dev/null
    wait "$launcher"
    check "SIG$name to the $target: the launcher's code" "$((100 + number))" "$?"
    check "SIG$name to the $target: the program got it" "got $number" "$(head -n 1 "$work/pid.got")"
done

# Ctrl+C on a terminal: the kernel signals the whole foreground process
# group, the program included (the launcher does not send it again, though
# a second SIGINT sent at once would mostly merge with the first), and the
# launcher ends as the program does.
rm -f "$work/pid"
check "Ctrl+C on a terminal reaches the program" 101 "$(python3 - "$exe" "$work/pid" <<'PY'
import os, pty, sys, time
pid, terminal = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "count", sys.argv[2]])
os.set_blocking(terminal, False)
for _ in range(200):
    if os.path.exists(sys.argv[2]):
        break
    time.sleep(0.025)
os.write(terminal, b"\x03")
for _ in range(400):
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        print(os.waitstatus_to_exitcode(status))
        break
    try:
        os.read(terminal, 1024)
    except OSError:
        pass
    time.sleep(0.025)
else:
    os.kill(pid, 9)
    print("hung")
PY
)"

# A launcher killed outright leaves no orphan behind.
if start_program "$exe" sleep "$work/pid"; then
    child=$(cat "$work/pid")
    children+=("$child")
    kill -9 "$launcher"
    wait "$launcher" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$child" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$child" 2>/dev/null && fail "the program outlived its killed launcher"
else
    fail "the sleeping program did not start"
fi

# Executable bits: restored as packed, in the cache and by extract.
check "the script is executable" yes "$([ -x "$folder/lib/tool.sh" ] && echo yes || echo no)"
check "the data is not" no "$([ -x "$folder/data/plain.txt" ] && echo yes || echo no)"
"$pack" extract "$exe" -d "$work/extracted" -q
check "extract: the script is executable" yes "$([ -x "$work/extracted/lib/tool.sh" ] && echo yes || echo no)"
check "extract: the main program is executable" yes "$([ -x "$work/extracted/probe" ] && echo yes || echo no)"
check "extract: the data is not" no "$([ -x "$work/extracted/data/plain.txt" ] && echo yes || echo no)"
check "extract: the tree" "" "$(diff -r "$app" "$work/extracted")"

# Repair after damage: a changed file, a missing one, one made
# non-executable, all put right by the next start.
printf 'changed' >"$folder/data/plain.txt"
rm "$folder/data/deep/blob.bin"
chmod 644 "$folder/lib/tool.sh" "$folder/probe"
"$exe" exit 0
check "repaired start" 0 "$?"
check "repaired tree" "" "$(diff -r "$app" "$folder" | grep -v '^Only in .*: \.quorlin-')"
check "repaired bits" yes "$([ -x "$folder/lib/tool.sh" ] && [ -x "$folder/probe" ] && echo yes || echo no)"

# A link in the cache is never written through: the file it stands for is
# replaced, and what it led to stays as it was.
echo "outside" >"$work/outside.txt"
rm "$folder/data/plain.txt"
ln -s "$work/outside.txt" "$folder/data/plain.txt"
"$exe" exit 0
check "link replaced" "plain data" "$(cat "$folder/data/plain.txt")"
check "link target kept" "outside" "$(cat "$work/outside.txt")"
check "no link left" no "$([ -L "$folder/data/plain.txt" ] && echo yes || echo no)"

# A FIFO where a payload file or the record should be is never opened to
# wait for a writer: the start ends (timeout's 124 would tell a hang) and
# puts the right file in its place.
for name in probe data/plain.txt .quorlin-record; do
    rm -f "$folder/$name"
    mkfifo "$folder/$name"
    timeout 60 "$exe" exit 0
    check "a FIFO at $name: the start ends" 0 "$?"
    check "a FIFO at $name: replaced by a file" yes "$([ -f "$folder/$name" ] && echo yes || echo no)"
done
check "the tree after the FIFOs" "" "$(diff -r "$app" "$folder" | grep -v '^Only in .*: \.quorlin-')"

# SIGTERM ends a launcher that waits before its program starts (here for
# the in-use mark, held as a removal holds it) at once, as the shell
# expects of a program killed by it.
flock -x "$folder/.quorlin-in-use" sleep 30 &
holder=$!
children+=("$holder")
sleep 0.2
"$exe" exit 0 &
launcher=$!
children+=("$launcher")
sleep 0.3
kill -TERM "$launcher"
for _ in $(seq 200); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.05; done
kill -0 "$launcher" 2>/dev/null && kill -9 "$launcher"
wait "$launcher"
check "SIGTERM before the program starts" 143 "$?"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# Versions side by side: another build of the same name has a folder of its
# own, and the first still runs from its own.
printf 'version two\n' >"$app/data/plain.txt"
"$pack" build "$app" -m probe -o "$work/out/probe-app-2" --name probe-app -q
build_2=$("$pack" info --json "$work/out/probe-app-2" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')
"$work/out/probe-app-2" exit 0
check "second version" "version two" "$(cat "$work/cache/Quorlin/probe-app/$build_2/data/plain.txt")"
"$exe" exit 7
check "first version still runs" 7 "$?"
check "first version's file" "plain data" "$(cat "$folder/data/plain.txt")"
printf 'plain data\n' >"$app/data/plain.txt"

# Old builds are removed once nothing uses them: one whose program runs
# (its launcher and the program hold the in-use mark) stays, and goes with a
# later start once the program has ended. Two versions are kept.
ids=()
for version in 1 2 3; do
    printf 'removal %s\n' "$version" >"$app/data/plain.txt"
    "$pack" build "$app" -m probe -o "$work/out/removal-$version" --name removal-app -q
    ids+=("$("$pack" info --json "$work/out/removal-$version" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')")
done
printf 'plain data\n' >"$app/data/plain.txt"
removal=$work/cache/Quorlin/removal-app
if start_program "$work/out/removal-1" sleep "$work/pid"; then
    first_child=$(cat "$work/pid")
    children+=("$first_child")
    for version in 2 3; do "$work/out/removal-$version" exit 0; done
    check "a running build stays" yes "$([ -d "$removal/${ids[0]}" ] && echo yes || echo no)"
    kill -9 "$first_child"
    wait "$launcher" 2>/dev/null
    "$work/out/removal-3" exit 0
    check "an ended build goes" no "$([ -d "$removal/${ids[0]}" ] && echo yes || echo no)"
    check "the last two stay" yes "$([ -d "$removal/${ids[1]}" ] && [ -d "$removal/${ids[2]}" ] && echo yes || echo no)"
else
    fail "the first version's program did not start"
fi

# An old version whose record is a FIFO is no version of the application's:
# the removal ends without opening it to wait, and leaves the folder.
rm "$removal/${ids[1]}/.quorlin-record"
mkfifo "$removal/${ids[1]}/.quorlin-record"
printf 'removal 4\n' >"$app/data/plain.txt"
"$pack" build "$app" -m probe -o "$work/out/removal-4" --name removal-app -q
printf 'plain data\n' >"$app/data/plain.txt"
timeout 60 "$work/out/removal-4" exit 0
check "a FIFO at an old version's record: the start ends" 0 "$?"
check "a FIFO at an old version's record: the folder stays" yes "$([ -d "$removal/${ids[1]}" ] && echo yes || echo no)"

# A helper the program starts detached, inheriting no descriptor (so no
# mark), whose program lies outside the build, keeps the whole build while
# it has a library of it loaded, or its current directory in it; updates
# remove the build once the helper has ended.
mkdir -p "$work/plug-app/lib"
cp "$probe" "$work/plug-app/probe"
printf 'int plug(void) { return 1; }\n' | cc -shared -fPIC -x c - -o "$work/plug-app/lib/plug.so" ||
    fail "a library for the helper"
for use in library directory; do
    plug_ids=()
    for version in 1 2 3; do
        printf '%s %s\n' "$use" "$version" >"$work/plug-app/version.txt"
        "$pack" build "$work/plug-app" -m probe -o "$work/out/plug-$version" --name "plug-$use" -q
        plug_ids+=("$("$pack" info --json "$work/out/plug-$version" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')")
    done
    plug_folder=$work/cache/Quorlin/plug-$use/${plug_ids[0]}
    "$work/out/plug-1" exit 0
    rm -f "$work/helper-pid" "$work/helper-release"
    if [ "$use" == library ]; then load=$plug_folder/lib/plug.so stand=$work; else load="" stand=$plug_folder/lib; fi
    setsid python3 -c '
import ctypes, os, sys, time
if sys.argv[1]: ctypes.CDLL(sys.argv[1])
os.chdir(sys.argv[2])
open(sys.argv[3], "w").write(str(os.getpid()))
while not os.path.exists(sys.argv[4]): time.sleep(0.05)
' "$load" "$stand" "$work/helper-pid" "$work/helper-release" </dev/null >/dev/null 2>&1 &
    helper=$!
    children+=("$helper")
    await "$work/helper-pid" || fail "$use: the helper did not start"
    for version in 2 3; do "$work/out/plug-$version" exit 0; done
    check "$use: the build stays whole while the helper runs" "yes $use 1" \
        "$(cmp -s "$probe" "$plug_folder/probe" && cmp -s "$work/plug-app/lib/plug.so" "$plug_folder/lib/plug.so" &&
            echo yes) $(cat "$plug_folder/version.txt" 2>/dev/null)"
    touch "$work/helper-release"
    wait "$helper"
    "$work/out/plug-3" exit 0
    check "$use: removed once the helper ended" no "$([ -d "$plug_folder" ] && echo yes || echo no)"
done

# Concurrent first starts: every one runs, and the tree is whole.
rm -rf "$work/cache"
pids=()
for i in 1 2 3 4 5 6; do
    "$exe" exit "$i" &
    pids+=($!)
done
i=0
for pid in "${pids[@]}"; do
    i=$((i + 1))
    wait "$pid"
    check "concurrent start $i" "$i" "$?"
done
check "concurrent tree" "" "$(diff -r "$app" "$folder" | grep -v '^Only in .*: \.quorlin-')"

# A start killed while it unpacks is repaired by the next one.
head -c 40000000 /dev/urandom >"$app/data/large.bin"
"$pack" build "$app" -m probe -o "$work/out/large-app" --level 1 -q
large_id=$("$pack" info --json "$work/out/large-app" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')
for delay in 0.02 0.1; do
    "$work/out/large-app" exit 0 &
    pid=$!
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done
"$work/out/large-app" exit 3
check "start after a killed one" 3 "$?"
check "tree after a killed start" "" \
    "$(diff -r "$app" "$work/cache/Quorlin/large-app/$large_id" | grep -v '^Only in .*: \.quorlin-')"
rm "$app/data/large.bin"

# Beside the executable, in a folder whose name has spaces and UTF-8, with
# {PROGRAM_DIR}: the folder and the variables are those names, whole.
place="$work/a b é"
mkdir -p "$place"
"$pack" build "$app" -m probe -o "$place/beside" --unpack-dir '{PROGRAM_DIR}\unpacked app' -q
check "beside: runs" "QUORLIN_APP_DIR=$place/unpacked app
BELVAK_ONEFILE_DIRECTORY=$place" "$("$place/beside" env QUORLIN_APP_DIR BELVAK_ONEFILE_DIRECTORY)"
check "beside: the tree" "" "$(diff -r "$app" "$place/unpacked app" | grep -v '^Only in .*: \.quorlin-')"

# The other folder variables: {TEMP} is $TMPDIR, {HOME} is $HOME, and the
# default's {CACHE_DIR} falls back to ~/.cache without $XDG_CACHE_HOME.
mkdir -p "$work/tmp" "$work/home"
for case in "{TEMP}|$work/tmp/in-temp" "{HOME}|$work/home/in-home"; do
    variable=${case%%|*} expected=${case#*|}
    "$pack" build "$app" -m probe -o "$work/out/vars" --unpack-dir "$variable\\${expected##*/}" -q
    check "$variable" "QUORLIN_APP_DIR=$expected" \
        "$(TMPDIR=$work/tmp HOME=$work/home "$work/out/vars" env QUORLIN_APP_DIR)"
done
check "{CACHE_DIR} without XDG_CACHE_HOME" "QUORLIN_APP_DIR=$work/home/.cache/Quorlin/probe-app/$build_id" \
    "$(env -u XDG_CACHE_HOME HOME=$work/home/ "$exe" env QUORLIN_APP_DIR)"
check "{CACHE_DIR} with a relative XDG_CACHE_HOME" "QUORLIN_APP_DIR=$work/home/.cache/Quorlin/probe-app/$build_id" \
    "$(cd "$work" && XDG_CACHE_HOME=relative HOME=$work/home "$exe" env QUORLIN_APP_DIR)"

# A script naming its interpreter as the main program.
mkdir -p "$work/script-app/bin"
printf '#!/bin/sh\necho "script: $1"\nexec "$(dirname "$0")/bin/helper.sh"\n' >"$work/script-app/run.sh"
printf '#!/bin/sh\necho helper ran\nexit 5\n' >"$work/script-app/bin/helper.sh"
chmod 755 "$work/script-app/run.sh" "$work/script-app/bin/helper.sh"
"$pack" build "$work/script-app" -m run.sh -o "$work/out/script-app" -q
check "script main program" "script: hello
helper ran" "$("$work/out/script-app" hello)"
"$work/out/script-app" >/dev/null
check "script's exit code" 5 "$?"

# Fixed arguments with {APP_DIR}: its separators are the system's.
"$pack" build "$app" -m probe -o "$work/out/fixed-app" --arg args --arg '{APP_DIR}\data\plain.txt' -q
fixed_id=$("$pack" info --json "$work/out/fixed-app" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')
check "fixed arguments" "$work/cache/Quorlin/fixed-app/$fixed_id/data/plain.txt|user" \
    "$("$work/out/fixed-app" user | tr '\0' '|' | sed 's/|$//')"

# A file cut back to its ELF image (strip drops what follows it) or with a
# damaged directory is refused by verify, with the reason, and by the
# launcher with its message for a missing payload.
check "verify" 0 "$("$pack" verify "$exe" >/dev/null; echo $?)"
strip -o "$work/stripped" "$exe"
message=$("$pack" verify "$work/stripped" 2>&1)
check "verify refuses a stripped file" 1 "$([ $? -ne 0 ] && grep -c 'no directory of carried items ends the file' <<<"$message")"
cp "$exe" "$work/appended"
printf 'a signature appended' >>"$work/appended"
message=$("$pack" verify "$work/appended" 2>&1)
check "verify refuses bytes appended" 1 "$([ $? -ne 0 ] && grep -c 'no directory of carried items ends the file' <<<"$message")"
"$work/stripped" args >/dev/null 2>"$work/message"
check "a stripped launcher fails" 2 "$?"
cp "$exe" "$work/damaged"
size=$(stat -c %s "$work/damaged")
printf '\x55' | dd of="$work/damaged" bs=1 seek=$((size - 40)) conv=notrunc status=none
message=$("$pack" verify "$work/damaged" 2>&1)
check "verify refuses a damaged directory" 1 "$([ $? -ne 0 ] && grep -c 'is damaged' <<<"$message")"

# A read-only and a full cache: the Windows launcher's messages and exit
# code, with the system's text and the system's separators. Only where
# this user may mount a file system of its own (root).
mounted=()
if mkdir -p "$work/ro" "$work/full" && mount -t tmpfs -o ro,size=1M tmpfs "$work/ro" 2>/dev/null; then
    mounted+=("$work/ro")
    XDG_CACHE_HOME=$work/ro "$exe" exit 0 2>"$work/message" >&2
    check "read-only cache: exit code" 2 "$?"
    check "read-only cache: message" \
        "Error, failed to open '$work/ro/Quorlin/probe-app/$build_id/probe' for writing." "$(cat "$work/message")"
    if mount -t tmpfs -o size=64k tmpfs "$work/full"; then
        mounted+=("$work/full")
        XDG_CACHE_HOME=$work/full "$exe" exit 0 2>"$work/message" >&2
        check "full cache: exit code" 2 "$?"
        check "full cache: message" \
            "Error, couldn't unpack file to target path. ([Error 28] No space left on device)" "$(cat "$work/message")"
        check "full cache: no build folder left" no \
            "$([ -e "$work/full/Quorlin/probe-app/$build_id" ] && echo yes || echo no)"
    fi
    for mount in "${mounted[@]}"; do umount "$mount"; done
else
    echo "note: no tmpfs could be mounted: the read-only and full caches are not tried"
fi

# One payload packed for both systems: the same build identity, the same
# extracted tree.
if [ -n "$windows_stub" ]; then
    "$pack" create "$app" -m probe -o "$work/app.payload" -q
    "$pack" build --payload "$work/app.payload" -o "$work/out/both-linux" --name both -q
    QUORLIN_STUB=$windows_stub "$pack" build --payload "$work/app.payload" -o "$work/out/both.exe" --name both \
        --target windows-x64 -q
    id_linux=$("$pack" info --json "$work/out/both-linux" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')
    id_windows=$("$pack" info --json "$work/out/both.exe" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p')
    check "one payload, one identity" "$id_linux" "$id_windows"
    check "the Windows one is a PE file" MZ "$(head -c 2 "$work/out/both.exe")"
    "$pack" extract "$work/out/both-linux" -d "$work/both-linux" -q
    "$pack" extract "$work/out/both.exe" -d "$work/both-windows" -q
    check "one payload, one tree" "" "$(diff -r "$work/both-linux" "$work/both-windows")"
    "$work/out/both-linux" exit 9
    check "a Linux executable from a payload runs" 9 "$?"
fi

echo "linux launcher: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
