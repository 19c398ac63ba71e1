# What the shell tests share, sourced by each: every check counted and told
# as "ok" or "FAIL", the report that ends a test (its status is the test's),
# the subsystem an executable's PE header names, paths as Wine's programs
# see them, and the packer under test run natively or under Wine.
failures=0 passes=0
pass() { passes=$((passes + 1)); echo "ok   $1"; }
fail() { failures=$((failures + 1)); echo "FAIL $1"; }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }  # description, command that must succeed
report() { echo "$passes passed, $failures failed"; [ "$failures" -eq 0 ]; }
# 2 for a windowed program, 3 for a console one.
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n -E 's/^Subsystem[[:space:]]+0*([0-9]+).*/\1/p'; }
# A Linux path as Wine's programs see it.
winpath() { echo "Z:${1//\//\\}"; }
# The packer under test ($packer), under Wine when the test was given --windows.
pack() {
    if [ "${windows:-}" = --windows ]; then "$here/scripts/wine-run" "$packer" "$@"; else "$packer" "$@"; fi
}
