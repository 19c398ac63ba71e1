#!/usr/bin/env bash
# A packed executable signed afterwards: the payload is a resource, so the
# Authenticode signature covers it. The signature verifies, the signed
# executable still starts under Wine with exact files and passes its child's
# exit code, and the packer reads, verifies, extracts and packs from it. The
# certificate is made here, in the test's own temporary folder.
#
# usage: signing-test.sh PACKER STUB MAIN_PROGRAM
#   PACKER        the quorlin-pack to test (Linux)
#   STUB          the launcher built without a payload
#   MAIN_PROGRAM  the probe: a Windows console program that ends with $QUORLIN_PROBE_EXIT
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
packer=$1 stub=$2 main=$3
work=$(mktemp -d /tmp/quorlin-signing-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$here/tests/checks.sh"

app=$work/app
mkdir -p "$app/lib/deep"
cp "$main" "$app/main.exe"
head -c 300000 /dev/urandom > "$app/lib/deep/blob.bin"
echo hello > "$app/lib/hello.txt"
: > "$app/empty"

# A self-signed code-signing certificate and its key, for this run only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quorlin signing test' \
    -addext 'extendedKeyUsage=codeSigning' -addext 'keyUsage=digitalSignature' \
    -keyout "$work/key.pem" -out "$work/cert.pem" > /dev/null 2>&1 || fail "openssl makes a certificate"

"$packer" build "$app" -m main.exe -o "$work/app.exe" --stub "$stub" --level 3 -q
check "osslsigncode signs the packed executable" \
    "osslsigncode sign -certs '$work/cert.pem' -key '$work/key.pem' -h sha256 -n 'Signed App' -in '$work/app.exe' -out '$work/signed.exe' > '$work/sign.log' 2>&1"
check "the signature verifies against the test's certificate" \
    "osslsigncode verify -CAfile '$work/cert.pem' -in '$work/signed.exe' > '$work/verify.log' 2>&1 && grep -q 'Signature verification: ok' '$work/verify.log'"
check "the signature covers the payload: a changed payload byte fails verification" \
    "python3 - '$work/signed.exe' '$work/tampered.exe' <<'PY'
import sys
image = bytearray(open(sys.argv[1], 'rb').read())
image[len(image) // 2] ^= 1
open(sys.argv[2], 'wb').write(image)
PY
     ! osslsigncode verify -CAfile '$work/cert.pem' -in '$work/tampered.exe' > /dev/null 2>&1"

check "info says the unsigned one is not signed and the signed one is" \
    "'$packer' info --json '$work/app.exe' | python3 -c 'import json, sys; assert json.load(sys.stdin)[\"signed\"] is False' &&
     '$packer' info --json '$work/signed.exe' | python3 -c 'import json, sys; assert json.load(sys.stdin)[\"signed\"] is True' &&
     '$packer' info '$work/signed.exe' | grep -q '^signed  *yes'"
check "quorlin-pack verify accepts the signed executable" \
    "'$packer' verify '$work/signed.exe' | grep -q '^ok: 4 files.*entry index matches'"
check "list of the signed executable is the unsigned one's" \
    "cmp -s <('$packer' list '$work/app.exe') <('$packer' list '$work/signed.exe')"
check "extract of the signed executable gives back the folder" \
    "'$packer' extract '$work/signed.exe' -d '$work/extracted' -q && diff -r '$app' '$work/extracted'"

appdata=$work/appdata
mkdir -p "$appdata"
build_id=$("$packer" info --json "$work/signed.exe" | python3 -c 'import json, sys; print(json.load(sys.stdin)["buildId"])')
check "the signed executable starts under Wine and passes its child's exit code" \
    "QUORLIN_PROBE_EXIT=42 QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$work/signed.exe' > '$work/run.out' 2>&1; [ \$? = 42 ]"
check "it unpacked exactly the packed tree" \
    "diff -r -x '.quorlin-*' '$app' '$appdata/Quorlin/app/$build_id'"
check "a second, warm start runs too" \
    "QUORLIN_PROBE_EXIT=3 QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$work/signed.exe' > /dev/null 2>&1; [ \$? = 3 ]"

check "packing again with the signed executable as the launcher works, unsigned, with a note" \
    "'$packer' build '$app' -m main.exe -o '$work/repacked.exe' --name app --stub '$work/signed.exe' --level 3 -q 2> '$work/note' &&
     grep -q 'must be signed again' '$work/note' && cmp -s '$work/repacked.exe' '$work/app.exe' &&
     '$packer' info --json '$work/repacked.exe' | python3 -c 'import json, sys; assert json.load(sys.stdin)[\"signed\"] is False'"
check "a signed elevated executable verifies and keeps its level" \
    "'$packer' build '$app' -m main.exe -o '$work/admin.exe' --stub '$stub' --level 3 -q --execution-level requireAdministrator &&
     osslsigncode sign -certs '$work/cert.pem' -key '$work/key.pem' -h sha256 -in '$work/admin.exe' -out '$work/admin-signed.exe' > /dev/null 2>&1 &&
     osslsigncode verify -CAfile '$work/cert.pem' -in '$work/admin-signed.exe' > /dev/null 2>&1 &&
     '$packer' verify '$work/admin-signed.exe' | grep -q 'asks for requireAdministrator' &&
     '$packer' info --json '$work/admin-signed.exe' | python3 -c 'import json, sys; d = json.load(sys.stdin); assert d[\"signed\"] and d[\"executionLevel\"] == \"requireAdministrator\"'"

report
