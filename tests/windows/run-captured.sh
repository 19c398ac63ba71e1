#!/usr/bin/env bash
# Runs a Windows test program under Wine with its output caught in a file and
# printed when it ends. Under load Wine was seen to leave a process it was
# starting hung for good: a Unix process of the test program's, it holds the
# program's standard output and error, so a runner reading them as a pipe
# (ctest) would wait for them without end after the test itself finished.
out=$(mktemp)
"$(dirname "$0")/../../scripts/wine-run" "$@" > "$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit "$status"
