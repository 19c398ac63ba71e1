#!/usr/bin/env bash
# Runs tests of what a user sees (TESTS, a Windows program: the message boxes,
# the progress window) under Xvfb, in a Wine prefix and server of their own
# started with that display: Wine's windows are real there. The other tests
# run without a display, where a message box returns at once and nothing can
# wait on one.
#
# usage: message-box-test.sh TESTS
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
tests=$1
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/setup installs xvfb)"; exit 1; }
work=$(mktemp -d /tmp/quorlin-box-XXXXXX)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; kill "$xvfb"; exit 1; }
export DISPLAY=:$(cat "$work/display")
# A prefix for each program: each gets a server of its own, on its own display.
export QUORLIN_WINEPREFIX=$(dirname "$tests")/wine-prefix-display-$(basename "$tests" .exe)
rm -rf "$QUORLIN_WINEPREFIX"/drive_c/users/*/Temp/quorlin-* 2>/dev/null
cleanup() {
    WINEPREFIX=$QUORLIN_WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
"$here/scripts/wine-run" "$tests"
