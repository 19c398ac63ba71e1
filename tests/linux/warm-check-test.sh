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
# Before each change, a warm start that takes the shortcut, shown by strace:
# it opens none of the application's files; QUORLIN_VERIFY=full opens and
# reads every one of them.
#   warm-check-test.sh PACKER LINUX_LAUNCHER PROBE
set -uo pipefail
pack=$1 stub=$2 probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
unset XDG_RUNTIME_DIR QUORLIN_VERIFY

source "$(dirname "$0")/checks.sh"
command -v strace >/dev/null || { echo "FAIL: strace is missing (scripts/setup installs it)"; exit 1; }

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
main_program=probe
start_and_compare "first start"
start_and_compare "warm start"

# The application's files a start opens, and those it reads a byte of
# (read, pread, readv or a mapping), from the descriptors strace names: one
# per line, sorted, in $work/opened and $work/read.
traced_start() {  # DESCRIPTION, then env's arguments for the start
    local what=$1
    shift
    env "$@" strace -f -y -qq -e trace=openat,open,creat,read,pread64,readv,preadv,preadv2,mmap \
        -o "$work/trace" "$work/app.run" exit 7 >/dev/null 2>&1
    check "$what: the application ran" 7 "$?"
    python3 - "$work/trace" "$folder" "$work/opened" "$work/read" <<'PY'
import os, re, sys
trace, folder, opened, read = sys.argv[1:]
def ours(path):  # a file of the application, not one of the launcher's
    return (path.startswith(folder + "/") and os.path.isfile(path)
            and not os.path.basename(path).startswith(".quorlin-"))
seen = {"open": set(), "read": set()}
for line in open(trace, errors="replace"):
    call = re.match(r"\d+\s+(?:<\.\.\. )?(\w+)", line)
    if not call:
        continue
    name = call.group(1)
    if name in ("open", "openat", "creat"):
        result = re.search(r"= \d+<(.*)>$", line)
        if result and ours(result.group(1)):
            seen["open"].add(result.group(1))
    elif name in ("read", "pread64", "readv", "preadv", "preadv2", "mmap"):
        descriptor = re.search(r"(?:\(|, )\d+<([^>]*)>", line)
        if descriptor and ours(descriptor.group(1)):
            seen["read"].add(descriptor.group(1))
for kind, out in (("open", opened), ("read", read)):
    with open(out, "w") as f:
        f.writelines(p[len(folder) + 1:] + "\n" for p in sorted(seen[kind]))
PY
}
# A warm start that takes the shortcut: it opens none of the application's
# files (so reads none either).
shortcut_start() {  # DESCRIPTION
    traced_start "$1" -u QUORLIN_VERIFY
    check "$1: opens none of the application's files" "" "$(cat "$work/opened")"
    check "$1: reads none of them" "" "$(cat "$work/read")"
}
same() { check "$@"; }
source "$(dirname "$0")/../warm-changes.sh"
run_change_table

all_files=$(cd "$app" && find . -type f | sed 's|^\./||' | sort)
sleep "$settle"
start_and_compare "before the full check"
shortcut_start "the warm start before the full check"
traced_start "a traced start with QUORLIN_VERIFY=full" QUORLIN_VERIFY=full
check "QUORLIN_VERIFY=full opens every file of the application" "$all_files" "$(cat "$work/opened")"
check "QUORLIN_VERIFY=full reads every file of the application" "$all_files" "$(cat "$work/read")"

echo "linux warm check: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
