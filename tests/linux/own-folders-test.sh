#!/usr/bin/env bash
# The Linux launcher among other users and odd environments: the folders it
# unpacks into and locks in are the user's own, another user can neither
# plant a build folder nor take the in-use mark nor leave the launcher
# without its lock, a FIFO never hangs a start, and a folder variable
# without an absolute value is refused. The parts with a second user need
# root (useradd); elsewhere they are skipped with a note.
#   own-folders-test.sh PACKER LINUX_LAUNCHER PROBE
set -uo pipefail
pack=$1 stub=$2 probe=$3
work=$(mktemp -d)
users=() shared="" squatted=""
cleanup() {
    [ -n "$squatted" ] && rm -rf "$squatted"
    [ -n "$shared" ] && rm -rf "$shared"
    for user in "${users[@]}"; do userdel "$user" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
export QUORLIN_LINUX_STUB=$stub XDG_CACHE_HOME=$work/cache
unset XDG_RUNTIME_DIR
source "$(dirname "$0")/checks.sh"
build_id() { "$pack" info --json "$1" | sed -n 's/.*"buildId": "\([0-9a-f]*\)".*/\1/p'; }

mkdir -p "$work/app"
cp "$probe" "$work/app/probe"
printf 'data\n' >"$work/app/data.txt"
"$pack" build "$work/app" -m probe -o "$work/app-exe" -q || { echo "FAIL: build"; exit 1; }
"$pack" build "$work/app" -m probe -o "$work/home-exe" --unpack-dir '{HOME}\HomeApp\{BUILD_ID}' -q
"$pack" build "$work/app" -m probe -o "$work/temp-exe" --unpack-dir '{TEMP}\App\{BUILD_ID}' -q
id=$(build_id "$work/app-exe")
folder=$work/cache/Quorlin/app-exe/$id

# HOME unset, empty or relative: refused with a message naming it, exit 2,
# and nothing written (a relative HOME would unpack below the current folder).
mkdir -p "$work/cwd"
for case in unset empty relative; do
    case $case in
        unset) set -- env -u HOME ;;
        empty) set -- env HOME= ;;
        relative) set -- env HOME=rel/home ;;
    esac
    (cd "$work/cwd" && "$@" "$work/home-exe" exit 0) >"$work/out" 2>&1
    check "HOME $case: exit code" 2 "$?"
    check "HOME $case: the message names HOME" 1 "$(grep -c "the environment variable HOME " "$work/out")"
    check "HOME $case: nothing written" "" "$(ls -A "$work/cwd")"
done
# The default template's cache folder falls back to HOME: the same refusal.
env -u XDG_CACHE_HOME -u HOME "$work/app-exe" exit 0 >"$work/out" 2>&1
check "no cache folder: exit code" 2 "$?"
check "no cache folder: the message names HOME" 1 "$(grep -c "the environment variable HOME is unset or empty" "$work/out")"
(cd "$work/cwd" && TMPDIR=rel "$work/temp-exe" exit 0) >"$work/out" 2>&1
check "TMPDIR relative: exit code" 2 "$?"
check "TMPDIR relative: the message names it" 1 "$(grep -c "TMPDIR is 'rel', not an absolute path" "$work/out")"
# A path that would not fit ends abnormally, with the Windows launcher's code.
TMPDIR=/$(head -c 5000 /dev/zero | tr '\0' a) "$work/temp-exe" exit 0 >"$work/out" 2>&1
check "a path too long: exit code 3, as on Windows" 3 "$?"
check "a path too long: no message" "" "$(cat "$work/out")"

# The launcher's own files and folders are the user's alone.
"$work/app-exe" exit 0
check "first start" 0 "$?"
check "the build folder is 0700" 700 "$(stat -c %a "$folder")"
check "the folders above it are 0700" "700 700" "$(echo $(stat -c %a "$work/cache/Quorlin" "$work/cache/Quorlin/app-exe"))"
check "the in-use mark is 0600" 600 "$(stat -c %a "$folder/.quorlin-in-use")"
check "the record is 0600" 600 "$(stat -c %a "$folder/.quorlin-record")"
# An in-use mark of an older launcher (0644) is made the user's alone.
chmod 644 "$folder/.quorlin-in-use"
"$work/app-exe" exit 0
check "an open mark made 0600" 600 "$(stat -c %a "$folder/.quorlin-in-use")"

# A FIFO at the in-use mark's name never hangs a start: it is replaced.
rm "$folder/.quorlin-in-use"
mkfifo "$folder/.quorlin-in-use"
timeout 20 "$work/app-exe" exit 4
check "a FIFO at the mark: the start goes on" 4 "$?"
check "a FIFO at the mark: replaced by a file" yes "$([ -f "$folder/.quorlin-in-use" ] && echo yes || echo no)"
[ -p "$folder/.quorlin-in-use" ] && rm "$folder/.quorlin-in-use"  # where it stays, it would hang what follows

# Lock files go with their last holder: none piles up in the lock folder.
mkdir -m 700 "$work/run"
for round in 1 2 3; do XDG_RUNTIME_DIR=$work/run "$work/app-exe" exit 0; done
XDG_RUNTIME_DIR=$work/run "$work/temp-exe" exit 0
check "no lock file left" "" "$(ls -A "$work/run/quorlin")"

# 20 concurrent starts, each of whose lock folders cannot be used where it
# is first looked for, all succeed: they take turns in the next one.
concurrent() {  # CACHE DESCRIPTION, then the command that starts the application
    local cache=$1 what=$2 pids=() bad=0
    shift 2
    rm -rf "$cache/Quorlin/app-exe"
    for i in $(seq 20); do
        "$@" exit "$i" >"$work/out.$i" 2>&1 &
        pids+=($!)
    done
    local i=0
    for pid in "${pids[@]}"; do
        i=$((i + 1))
        wait "$pid"
        [ "$?" == "$i" ] || { bad=$((bad + 1)); cat "$work/out.$i"; }
    done
    check "$what: 20 concurrent starts succeed" 0 "$bad"
    check "$what: the tree is whole" "data" "$(cat "$cache/Quorlin/app-exe/$id/data.txt")"
}
touch "$work/not-a-folder"
concurrent "$work/cache" "XDG_RUNTIME_DIR a file" env XDG_RUNTIME_DIR="$work/not-a-folder" "$work/app-exe"

if [ "$(id -u)" != 0 ] || ! command -v useradd >/dev/null; then
    echo "note: not root: the tests with a second user (a planted build folder, a squatted lock folder, the mark) are skipped"
    echo "own folders: $checks checks, $failures failed"
    [ "$failures" -eq 0 ]
    exit
fi

# Two users of our own: the victim, who starts the application, and another
# local user. Everything the victim runs lies in a folder both can read.
victim=qv$$ other=qo$$
useradd -M -N -s /bin/sh "$victim" && users+=("$victim") || { echo "FAIL: useradd"; exit 1; }
useradd -M -N -s /bin/sh "$other" && users+=("$other") || { echo "FAIL: useradd"; exit 1; }
as() {  # USER COMMAND...: runs it as that user, with a home of its own
    local user=$1
    shift
    setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups \
        env HOME="$shared/home-$user" XDG_CACHE_HOME="$shared/home-$user/.cache" "$@"
}
shared=$(mktemp -d /tmp/quorlin-users.XXXXXX)
chmod 755 "$shared"
for user in "$victim" "$other"; do
    mkdir -m 700 "$shared/home-$user"
    chown "$user" "$shared/home-$user"
done
cp "$work/app-exe" "$work/temp-exe" "$shared/"
chmod 755 "$shared/app-exe" "$shared/temp-exe"
# The shared temporary folder, as /tmp is: the system's, sticky, everyone's.
mkdir -m 1777 "$shared/tmp"

# The other user plants the build folder below the shared temporary folder,
# with genuine copies: the victim's start is refused, naming the folder.
temp_id=$(build_id "$work/temp-exe")
as "$other" mkdir -p "$shared/tmp/App/$temp_id"
as "$other" chmod 777 "$shared/tmp/App" "$shared/tmp/App/$temp_id"
as "$other" cp "$work/app/probe" "$work/app/data.txt" "$shared/tmp/App/$temp_id/" 2>/dev/null
as "$victim" env TMPDIR="$shared/tmp" "$shared/temp-exe" exit 0 >"$work/out" 2>&1
check "a planted build folder: exit code" 2 "$?"
check "a planted build folder: the message" \
    "Error, couldn't unpack into '$shared/tmp/App': the folder is not the user's own, or others may change what is in it." \
    "$(cat "$work/out")"
# Made by the victim first, the same folders are the victim's own, and the
# other user can neither enter them nor add to them.
rm -rf "$shared/tmp/App"
as "$victim" env TMPDIR="$shared/tmp" "$shared/temp-exe" exit 5
check "the victim's own folder below the shared one" 5 "$?"
check "the other user cannot add to it" no \
    "$(as "$other" mkdir "$shared/tmp/App/x" 2>/dev/null && echo yes || echo no)"

# The other user cannot take the victim's in-use mark: the file is the
# victim's alone, so opening it to lock it fails, even where every folder
# on the way is open to others.
cache=$shared/home-$victim/.cache
victim_folder=$cache/Quorlin/app-exe/$id
as "$victim" "$shared/app-exe" exit 0
check "the victim's start" 0 "$?"
chmod 755 "$shared/home-$victim" "$cache" "$cache/Quorlin" "$cache/Quorlin/app-exe" "$victim_folder"
as "$other" flock -x -n "$victim_folder/.quorlin-in-use" true 2>"$work/out"
check "another user's flock on the mark fails to open it" 1 "$(grep -c 'cannot open' "$work/out")"
as "$victim" timeout 20 "$shared/app-exe" exit 6
check "the victim's start after the other user's try" 6 "$?"

# The lock folder in the shared temporary folder, made first by the other
# user: the victim's locks go to its own cache folder, and 20 concurrent
# starts all succeed; with XDG_RUNTIME_DIR a file as well.
squatted=/tmp/quorlin-$(id -u "$victim")
rm -rf "$squatted"
as "$other" mkdir -m 777 "$squatted"
check "the lock folder is squatted" "$(id -u "$other")" "$(stat -c %u "$squatted")"
as "$victim" touch "$shared/home-$victim/runtime-file"
for environment in "" "XDG_RUNTIME_DIR=$shared/home-$victim/runtime-file"; do
    what="the lock folder squatted${environment:+, and XDG_RUNTIME_DIR a file}"
    rm -rf "$cache/quorlin-locks"
    concurrent "$cache" "$what" as "$victim" env $environment "$shared/app-exe"
    check "$what: the locks were in the cache folder" yes "$([ -d "$cache/quorlin-locks" ] && echo yes || echo no)"
done

echo "own folders: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
