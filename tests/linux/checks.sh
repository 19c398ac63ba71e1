# What the Linux launcher's shell tests share, sourced by each: every check
# counted, a failed one told with what was expected and what came.
failures=0 checks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # DESCRIPTION EXPECTED ACTUAL
    checks=$((checks + 1))
    [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}
