#!/usr/bin/env bash
# The npm package as a node developer gets it: the tarball installed into a
# fresh project with no network, then `npx quorlin-pack build` and
# require('quorlin').build() each make an executable that runs, with its
# arguments and exit code through; a Windows one too (run under Wine when
# the cross compiler and Wine are here), and from the package's Windows
# packer under Wine. Also: the command's arguments, exit code and signal
# passed through unchanged (a stand-in packer shows them), the clear refusal
# on a system without a packer, a rejected build carrying the packer's
# message and exit code, the types checked by tsc when the npm cache holds
# typescript, and the package's own unit tests.
#
# usage: npm-test.sh QUORLIN_TGZ   (as packer/npm/make-package wrote it)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: npm-test.sh QUORLIN_TGZ" >&2; exit 2; }
tgz=$(realpath "$1")
work=$(mktemp -d /tmp/quorlin-npm-test-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
source "$here/tests/checks.sh"

# The package's own launchers, beside its packers, and nothing else.
unset QUORLIN_STUB QUORLIN_LINUX_STUB
export XDG_CACHE_HOME=$work/cache
# No network: npm stays offline with an empty cache of its own and a
# registry that does not answer, and runs in a namespace without a network
# where the system allows one.
export npm_config_offline=true npm_config_registry=http://127.0.0.1:9 npm_config_cache=$work/npm-cache \
    npm_config_update_notifier=false npm_config_audit=false npm_config_fund=false
net_off() { if unshare -n true 2>/dev/null; then unshare -n "$@"; else "$@"; fi; }

# The project's folder has a space and letters beyond ASCII in its name.
project="$work/my project é"
mkdir -p "$project/app"
printf '{ "name": "npm-test-project", "version": "1.0.0", "private": true }\n' > "$project/package.json"
cd "$project" || exit 1
check "npm install of the tarball, offline" \
    "net_off npm install '$tgz' > '$work/install.log' 2>&1 || { cat '$work/install.log'; false; }"
installed=$project/node_modules/quorlin
for file in bin/quorlin-pack.js vendor/linux-x64/quorlin-pack vendor/linux-x64/quorlin-launcher-linux \
    vendor/linux-x64/quorlin-launcher.exe vendor/windows-x64/quorlin-pack.exe \
    vendor/windows-x64/quorlin-launcher-linux vendor/windows-x64/quorlin-launcher.exe; do
    check "installed executable: $file" "[ -x '$installed/$file' ]"
done
for file in LICENSE README.md index.d.ts vendor/linux-x64/THIRD-PARTY-NOTICES.txt \
    vendor/windows-x64/THIRD-PARTY-NOTICES.txt vendor/linux-x64/LICENSE vendor/windows-x64/LICENSE; do
    check "installed: $file" "[ -s '$installed/$file' ]"
done

# The application: a script that shows each argument and ends with 7.
cat > app/hello.sh <<'SH'
#!/bin/sh
for a in "$@"; do printf '[%s]\n' "$a"; done
exit 7
SH
chmod 755 app/hello.sh
# Runs PROGRAM ARGS..., then shows what it printed and its exit code.
shown() { "$@"; echo "exit $?"; }
expected=$(printf '[one]\n[two words]\n[]\nexit 7')

check "npx quorlin-pack build makes a Linux executable" \
    "net_off npx quorlin-pack build app -m hello.sh -o hello --level 3 --quiet"
check "it runs, its arguments and exit code through" \
    "[ \"\$(shown ./hello one 'two words' '')\" = \"\$expected\" ]"

# The command's refusals come through with the packer's words and exit code.
while IFS='|' read -r what code words args; do
    eval "line=($args)"
    check "npx quorlin-pack: $what (exit $code)" \
        "net_off npx quorlin-pack \"\${line[@]}\" > '$work/out' 2>&1; [ \$? = $code ] && grep -q -- \"$words\" '$work/out'"
done <<'CASES'
a missing folder|1|application folder no-such-app does not exist|build no-such-app -m hello.sh -o x
an unknown option|2|--levle|build app -m hello.sh -o x --levle 3
the help|0|usage: quorlin-pack build|build --help
CASES

# A stand-in packer in a copy of the package shows that the command passes
# every argument as it is (no shell) and ends as the packer ends.
fake=$work/fake/quorlin
mkdir -p "$work/fake"
cp -R "$installed" "$fake"
cat > "$fake/vendor/linux-x64/quorlin-pack" <<'SH'
#!/bin/sh
for a in "$@"; do printf '[%s]\n' "$a"; done
case $1 in
    exit) exit "$2" ;;
    signal) kill -s "$2" $$ ;;
    wait) echo $$ > "$2"; exec sleep 30 ;;  # until a signal ends it
esac
SH
odd=('two words' '' '$HOME' '"quoted"' "it's" '-x' '*' 'a;b|c' $'new\nline' 'é 日本')
check "the command passes every argument unchanged" \
    "[ \"\$(node '$fake/bin/quorlin-pack.js' exit 0 \"\${odd[@]}\")\" = \"\$(printf '[%s]\n' exit 0 \"\${odd[@]}\")\" ]"
while IFS='|' read -r what args code; do
    check "the command ends as the packer: $what" "{ node '$fake/bin/quorlin-pack.js' $args >/dev/null; } 2>/dev/null; [ \$? = $code ]"
done <<'CASES'
exit code 0|exit 0|0
exit code 5|exit 5|5
exit code 2|exit 2|2
ended by SIGTERM|signal TERM|143
ended by SIGKILL|signal KILL|137
CASES

# A signal sent to the command alone reaches the packer, and the command
# then ends as the packer did.
node "$fake/bin/quorlin-pack.js" wait "$work/packer.pid" > /dev/null &
command_pid=$!
for _ in $(seq 200); do [ -s "$work/packer.pid" ] && break; sleep 0.1; done
kill -TERM "$command_pid"
wait "$command_pid"
check "SIGTERM to the command alone ends the packer, and the command as it" "[ $? = 143 ]"
kill -KILL "$(cat "$work/packer.pid" 2>/dev/null)" 2>/dev/null

# The JavaScript API: a build that works, one whose folder is missing, one
# without a folder, one with a misspelt option, and the packer's path.
cat > api.js <<'JS'
const quorlin = require('quorlin');
const fs = require('node:fs');
(async () => {
  const made = await quorlin.build({ appDir: 'app', main: 'hello.sh', output: 'api-hello', level: 3, args: ['fixed'] });
  let refused;
  await quorlin.build({ appDir: 'no-such-app', main: 'hello.sh', output: 'api-missing' }).catch((e) => { refused = e; });
  // No folder, and no quorlin.toml where the packer runs.
  let bare;
  fs.mkdirSync('empty');
  await quorlin.build({ main: 'hello.sh', output: 'x', cwd: 'empty' }).catch((e) => { bare = e; });
  let typo;
  await quorlin.build({ appDir: 'app', levle: 3 }).catch((e) => { typo = e; });
  console.log(JSON.stringify({
    output: made.output, summary: made.stderr, packer: quorlin.packerPath(),
    refused: { message: refused.message, exitCode: refused.exitCode, stderr: refused.stderr,
      left: fs.existsSync('api-missing') },
    bare: { message: bare.message, exitCode: bare.exitCode },
    typo: { kind: typo.constructor.name, message: typo.message },
  }));
})();
JS
node api.js > "$work/api.json" 2> "$work/api.err" || cat "$work/api.err"
field() { node -e 'const v = require(process.argv[1]); console.log(process.argv[2].split(".").reduce((o, k) => o[k], v))' \
    "$work/api.json" "$1"; }
check "the API resolves with the output's absolute path" "[ \"\$(field output)\" = '$project/api-hello' ]"
check "the API resolves with the packer's summary" "field summary | grep -q 'a Linux program, 1 files'"
check "the API's executable runs, its fixed argument first" \
    "[ \"\$(shown ./api-hello one 'two words' '')\" = \"\$(printf '[fixed]\n%s' \"\$expected\")\" ]"
check "a rejected build carries the packer's message" \
    "[ \"\$(field refused.message)\" = 'quorlin-pack: application folder no-such-app does not exist' ]"
check "a rejected build carries the packer's exit code and stderr" \
    "[ \"\$(field refused.exitCode)\" = 1 ] && field refused.stderr | grep -q 'no-such-app does not exist'"
check "a rejected build leaves no output" "[ \"\$(field refused.left)\" = false ] && [ ! -e api-missing ]"
check "a build without a folder rejects with the packer's usage error, exit 2" \
    "[ \"\$(field bare.exitCode)\" = 2 ] && field bare.message | grep -q '^quorlin-pack: build: APP_DIR is required'"
check "an unknown option is a TypeError naming it" \
    "[ \"\$(field typo.kind)\" = TypeError ] && field typo.message | grep -q \"unknown option 'levle'\""
check "packerPath() is the installed Linux packer" "[ \"\$(field packer)\" = '$installed/vendor/linux-x64/quorlin-pack' ]"

# Another system: node told it is a Mac.
printf "Object.defineProperty(process, 'platform', { value: 'darwin' });\nObject.defineProperty(process, 'arch', { value: 'arm64' });\n" \
    > "$work/mac.js"
check "the command on another system: exit 1, naming it and the two supported" \
    "node -r '$work/mac.js' node_modules/.bin/quorlin-pack --help > '$work/out' 2>&1; [ \$? = 1 ] &&
     grep -q 'does not run on darwin-arm64' '$work/out' && grep -q 'linux-x64.*win32-x64' '$work/out'"
check "the API on another system rejects with the same words" \
    "node -r '$work/mac.js' -e \"require('quorlin').build({ appDir: 'app' }).then(() => process.exit(3),
     (e) => { console.log(e.code + ': ' + e.message); })\" | grep -q '^QUORLIN_UNSUPPORTED_PLATFORM: .*darwin-arm64'"

# A Windows executable from a tiny PE, when the cross compiler is here; run
# under Wine when Wine is, and the package's Windows packer under Wine.
if command -v x86_64-w64-mingw32-gcc >/dev/null; then
    mkdir -p winapp
    printf '#include <stdio.h>\nint main(int c, char** v) { for (int i = 1; i < c; i++) printf("[%%s]\\n", v[i]); return 7; }\n' \
        > "$work/hello.c"
    x86_64-w64-mingw32-gcc -O1 -s -o winapp/hello.exe "$work/hello.c"
    check "npx quorlin-pack build --target windows-x64 makes a Windows executable" \
        "net_off npx quorlin-pack build winapp -m hello.exe -o hello.exe --target windows-x64 --level 3 -q &&
         npx quorlin-pack info --json hello.exe | grep -q '\"target\": *\"windows-x64\"'"
    if [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || command -v wine >/dev/null; then
        mkdir -p "$work/appdata"
        wine_run() { QUORLIN_TEST_LOCALAPPDATA=$(winpath "$work/appdata") "$here/scripts/wine-run" "$@"; }
        check "it runs under Wine, its arguments and exit code through" \
            "[ \"\$(shown wine_run hello.exe one 'two words' '' | tr -d '\r')\" = \"\$expected\" ]"
        windows_packer=$installed/vendor/windows-x64/quorlin-pack.exe
        check "the package's Windows packer makes a Windows executable beside itself" \
            "wine_run '$windows_packer' build winapp -m hello.exe -o win-hello.exe --level 3 -q &&
             [ \"\$(shown wine_run win-hello.exe one 'two words' '' | tr -d '\r')\" = \"\$expected\" ]"
        check "the package's Windows packer makes a Linux executable, which runs" \
            "wine_run '$windows_packer' build app -m hello.sh -o win-hello --target linux-x64 --level 3 -q &&
             chmod +x win-hello && [ \"\$(shown ./win-hello one 'two words' '')\" = \"\$expected\" ]"
    else
        echo "note: no Wine here; the Windows executable was not run"
    fi
else
    echo "note: no x86_64-w64-mingw32-gcc here; no Windows executable was made"
fi

# The types, when the user's npm cache holds typescript (offline still:
# nothing is fetched).
types=$work/types
mkdir -p "$types"
if (cd "$types" && net_off env -u npm_config_registry -u npm_config_cache npm install --no-save typescript "$tgz" \
        > "$work/tsc-install.log" 2>&1); then
    cat > "$types/check.ts" <<'TS'
import { build, run, packerPath, buildArguments, BuildResult, QuorlinError } from 'quorlin';
async function main(): Promise<void> {
  const made: BuildResult = await build({ appDir: 'app', main: 'a.exe', output: 'A.exe', level: 3,
    exclude: ['*.pdb'], args: ['{APP_DIR}\\app\\main.js'], windowed: true, target: 'windows-x64', cwd: '.' });
  const path: string | null = made.output;
  const listed: string = (await run(['list', 'A.exe'], { progress: true })).stdout;
  const line: string[] = buildArguments({ config: 'quorlin.toml' });
  const packer: string = packerPath('linux', 'x64');
  try { await build({ config: 'q.toml' }); } catch (e) {
    const error = e as QuorlinError;
    const code: number | null = error.exitCode;
    console.log(path, listed, line, packer, code, error.signal, error.stderr);
  }
  // @ts-expect-error: an option of another name
  await build({ levle: 3 });
  // @ts-expect-error: a level is a number
  await build({ level: '3' });
  // @ts-expect-error: no such target
  await build({ target: 'macos-arm64' });
}
main();
TS
    check "the types: tsc --noEmit --strict" \
        "(cd '$types' && node_modules/.bin/tsc --noEmit --strict --lib es2020,dom check.ts)"
else
    echo "note: typescript is not in the npm cache; the types were not checked (npm install typescript once to check them)"
fi

check "the package's unit tests (node --test)" "node --test '$here/packer/npm/test/' > '$work/unit.log' 2>&1 || { cat '$work/unit.log'; false; }"
report
