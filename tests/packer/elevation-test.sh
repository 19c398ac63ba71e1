#!/usr/bin/env bash
# The execution level: an executable's manifest asks for what its main
# program's manifest asks for, or for what --execution-level (or the project
# file) says, and is otherwise the launcher's manifest byte for byte; info,
# list and verify show it and judge the manifest. Main programs with manifests
# of our own are compiled here with mingw-w64.
#
# usage: elevation-test.sh PACKER STUB [--windows]
#   PACKER  the quorlin-pack to test (with --windows: a .exe run under Wine)
#   STUB    the launcher built without a payload
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
packer=$(realpath "$1") stub=$(realpath "$2") windows=${3:-}
work=$(mktemp -d /tmp/quorlin-elevation-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$here/tests/checks.sh"

manifest() { wrestool -x --raw --type=24 --name=1 "$1"; }
field() {  # FILE KEY: a field of info --json
    pack info --json "$1" | python3 -c "import json, sys; print(json.load(sys.stdin)['$2'])"
}

# A console program that ends with $ELEVATED_EXIT, with the given manifest
# (none for "").
program() {  # FOLDER, MANIFEST TEXT
    local folder=$1 text=$2
    mkdir -p "$folder"
    printf '#include <stdlib.h>\nint main(void) { const char* c = getenv("ELEVATED_EXIT"); return c ? atoi(c) : 0; }\n' \
        > "$work/program.c"
    local resources=()
    if [ -n "$text" ]; then
        printf '%s' "$text" > "$work/program.manifest"
        printf '1 24 "program.manifest"\n' > "$work/program.rc"
        (cd "$work" && x86_64-w64-mingw32-windres program.rc -O coff -o program-res.o) || return 1
        resources=("$work/program-res.o")
    fi
    x86_64-w64-mingw32-gcc -O2 -s "$work/program.c" "${resources[@]}" -o "$folder/main.exe" || return 1
    echo data > "$folder/data.txt"
}
asking() {  # LEVEL, then the rest of the requestedExecutionLevel element
    cat <<EOF
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Example.Installer" version="1.0.0.0" processorArchitecture="amd64"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v2">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="$1" $2/>
      </requestedPrivileges>
    </security>
  </trustInfo>
</assembly>
EOF
}

program "$work/admin" "$(asking requireAdministrator 'uiAccess="false"')"
program "$work/highest" "$(asking highestAvailable '')"
program "$work/plain" ""
program "$work/broken" "$(asking requireAdministrator 'uiAccess="false"' | sed 's|</security>|</securty>|')"
program "$work/ui" "$(asking asInvoker 'uiAccess="true"')"
manifest "$stub" > "$work/launcher.manifest"
grep -q 'level="asInvoker"' "$work/launcher.manifest" || fail "the launcher's own manifest asks for asInvoker"
# The launcher's manifest as it should be for a level: that value alone changed.
launcher_asking() { sed "s/level=\"asInvoker\"/level=\"$1\"/" "$work/launcher.manifest"; }
out=$work/out
mkdir -p "$out"

for level in requireAdministrator highestAvailable; do
    folder=$([ $level = requireAdministrator ] && echo admin || echo highest)
    check "a main program asking for $level gives an executable asking for it, with a note" \
        "pack build '$work/$folder' -m main.exe -o '$out/$level.exe' --stub '$stub' --level 1 2> '$work/note' &&
         grep -q \"note: the main program 'main.exe' asks for $level, so the executable does too\" '$work/note'"
    check "its manifest is the launcher's, byte for byte, but for the level" \
        "manifest '$out/$level.exe' | cmp -s - <(launcher_asking $level)"
    check "info, info --json and list --json show $level" \
        "pack info '$out/$level.exe' | tr -d '\\r' | grep -q -x 'execution level $level' &&
         [ \"\$(field '$out/$level.exe' executionLevel)\" = $level ] &&
         pack list --json '$out/$level.exe' | python3 -c 'import json, sys; assert json.load(sys.stdin)[\"executionLevel\"] == \"$level\"'"
    check "verify says its manifest is well formed and asks for $level" \
        "pack verify '$out/$level.exe' | grep -q '^ok: 2 files.*; the manifest is well formed and asks for $level'"
done
check "packing again gives the same bytes" \
    "mkdir -p '$out/again' && pack build '$work/admin' -m main.exe -o '$out/again/requireAdministrator.exe' --stub '$stub' --level 1 -q &&
     cmp -s '$out/requireAdministrator.exe' '$out/again/requireAdministrator.exe'"
check "--dry-run says what the executable would ask for" \
    "pack build '$work/admin' -m main.exe -o '$out/dry.exe' --stub '$stub' --dry-run 2> /dev/null | tr -d '\\r' | tail -n 1 |
     grep -q '^2 files, [0-9]* bytes; a console program asking for requireAdministrator, unpacking into ' && [ ! -e '$out/dry.exe' ]"
check "--execution-level asInvoker overrides the main program's, leaving the launcher's manifest as it is" \
    "pack build '$work/admin' -m main.exe -o '$out/over.exe' --stub '$stub' --level 1 --execution-level asInvoker 2> '$work/note' &&
     ! grep -q 'asks for' '$work/note' && manifest '$out/over.exe' | cmp -s - '$work/launcher.manifest' && [ \"\$(field '$out/over.exe' executionLevel)\" = asInvoker ]"
check "a main program without a manifest keeps asInvoker" \
    "pack build '$work/plain' -m main.exe -o '$out/plain.exe' --stub '$stub' --level 1 -q &&
     manifest '$out/plain.exe' | cmp -s - '$work/launcher.manifest' && [ \"\$(field '$out/plain.exe' executionLevel)\" = asInvoker ]"
check "--execution-level takes a level in any case, and asks for it" \
    "pack build '$work/plain' -m main.exe -o '$out/raised.exe' --stub '$stub' --level 1 -q --execution-level HIGHESTavailable &&
     manifest '$out/raised.exe' | cmp -s - <(launcher_asking highestAvailable)"
check "an elevated executable as the launcher to copy gives the level the new build asks for" \
    "pack build '$work/plain' -m main.exe -o '$out/restub.exe' --stub '$out/requireAdministrator.exe' --level 1 -q 2>/dev/null &&
     manifest '$out/restub.exe' | cmp -s - '$work/launcher.manifest'"
check "build --payload takes the level of the payload's main program" \
    "pack create '$work/admin' -m main.exe -o '$out/admin.payload' --level 1 -q &&
     pack build --payload '$out/admin.payload' -o '$out/from-payload.exe' --stub '$stub' -q &&
     manifest '$out/from-payload.exe' | cmp -s - <(launcher_asking requireAdministrator)"
check "the project file's execution-level key sets it" \
    "printf 'app = \"plain\"\\nmain = \"main.exe\"\\noutput = \"out/toml.exe\"\\nlevel = 1\\nquiet = true\\nexecution-level = \"requireAdministrator\"\\n' > '$work/quorlin.toml' &&
     (cd '$work' && pack build --stub '$stub') && manifest '$out/toml.exe' | cmp -s - <(launcher_asking requireAdministrator)"
check "init shows the main program's level as the key's default" \
    "mkdir -p '$work/init' && (cd '$work/init' && pack init ../admin) 2> /dev/null &&
     grep -q \"^# execution-level = 'requireAdministrator'\" '$work/init/quorlin.toml'"
# A manifest beside the main program counts only when it carries none.
program "$work/beside" ""
asking requireAdministrator '' > "$work/beside/Main.exe.manifest"
program "$work/embedded" "$(asking asInvoker '')"
asking requireAdministrator '' > "$work/embedded/main.exe.manifest"
check "a main program without a manifest of its own takes the level of the one beside it" \
    "pack build '$work/beside' -m main.exe -o '$out/beside.exe' --stub '$stub' --level 1 2> '$work/note' &&
     grep -q \"note: the main program 'main.exe' (its manifest beside it) asks for requireAdministrator\" '$work/note' &&
     manifest '$out/beside.exe' | cmp -s - <(launcher_asking requireAdministrator) &&
     pack create '$work/beside' -m main.exe -o '$out/beside.payload' --level 1 -q &&
     pack build --payload '$out/beside.payload' -o '$out/beside-payload.exe' --stub '$stub' -q &&
     manifest '$out/beside-payload.exe' | cmp -s - <(launcher_asking requireAdministrator)"
check "a manifest of its own wins over the one beside it" \
    "pack build '$work/embedded' -m main.exe -o '$out/embedded.exe' --stub '$stub' --level 1 -q &&
     manifest '$out/embedded.exe' | cmp -s - '$work/launcher.manifest'"
check "a main program asking for uiAccess gets a note that the executable does not pass it on" \
    "pack build '$work/ui' -m main.exe -o '$out/ui.exe' --stub '$stub' --level 1 -q 2> '$work/note' && grep -q 'asks for uiAccess' '$work/note'"

# A manifest Windows refuses: the build says so, and packs only when told the level.
check "a main program whose manifest is not well formed is refused, and nothing is written" \
    "! pack build '$work/broken' -m main.exe -o '$out/broken.exe' --stub '$stub' --level 1 -q 2> '$work/refusal' &&
     grep -q \"the manifest of the main program 'main.exe' is not well formed (line 9, column 7: mismatched tag): Windows would refuse to start it; correct it, or give --execution-level\" '$work/refusal' &&
     [ ! -e '$out/broken.exe' ]"
check "--dry-run refuses it too" \
    "! pack build '$work/broken' -m main.exe -o '$out/broken.exe' --stub '$stub' --dry-run > /dev/null 2>&1"
check "with --execution-level it is packed, with a note" \
    "pack build '$work/broken' -m main.exe -o '$out/broken.exe' --stub '$stub' --level 1 -q --execution-level requireAdministrator 2> '$work/note' &&
     grep -q 'not well formed (line 9, column 7: mismatched tag): Windows will refuse to start it' '$work/note' &&
     manifest '$out/broken.exe' | cmp -s - <(launcher_asking requireAdministrator)"
usage() {
    pack build "$work/plain" -m main.exe -o "$out/usage.exe" --stub "$stub" --execution-level "$1" > /dev/null 2> "$work/usage"
}
check "an unknown level is a usage error" \
    "usage administrator; [ \$? = 2 ] && grep -q -- '--execution-level: .*administrator' '$work/usage' && [ ! -e '$out/usage.exe' ]"

# An executable whose own manifest is broken (changed after packing).
python3 - "$out/plain.exe" "$out/damaged.exe" <<'PY'
import sys
image = open(sys.argv[1], "rb").read()
at = image.index(b'uiAccess="false"/>')
open(sys.argv[2], "wb").write(image[:at] + b'uiAccess="false"<<' + image[at + 18:])
PY
check "verify refuses an executable whose manifest is not well formed, saying so" \
    "! pack verify '$out/damaged.exe' > '$work/verify' 2>&1 &&
     grep -q 'its manifest (RT_MANIFEST 1) is not well formed (line [0-9]*, column [0-9]*: not well-formed (invalid token)): Windows would refuse to start it' '$work/verify'"
check "info shows no level for it, and says why" \
    "[ \"\$(field '$out/damaged.exe' executionLevel)\" = None ] &&
     pack info '$out/damaged.exe' | grep -q '^execution level (the manifest is not well formed: line'"

# Wine starts every program as it is asked, so under it the elevated
# executable runs: its files and its child's exit code are as usual.
appdata=$work/appdata
mkdir -p "$appdata"
check "the elevated executable unpacks and passes its child's exit code under Wine" \
    "ELEVATED_EXIT=7 QUORLIN_TEST_LOCALAPPDATA='$(winpath "$appdata")' '$here/scripts/wine-run' '$out/requireAdministrator.exe' > /dev/null 2>&1;
     [ \$? = 7 ] && cmp -s '$work/admin/data.txt' \"\$(find '$appdata' -name data.txt)\""

report
