#!/usr/bin/env bash
# The release as its users get it: scripts/package makes dist/, then each
# artifact is installed where nothing else helps it and packs a small
# application that runs (its arguments and exit code through):
#   - the zip, unzipped into a Wine folder with a space and a non-ASCII
#     letter, its packer run from cmd in another folder: a Windows executable
#     run under Wine, and a Linux one (--target linux-x64) run natively;
#   - the tarball's static packer alone in an empty chroot, its outputs run
#     outside;
#   - the Debian package: lintian, dpkg -i, a CMake project with a bare
#     find_package(Quorlin) packing a Windows and a Linux executable, dpkg -r
#     leaving /usr as it was;
#   - the npm package, by tests/package/npm-test.sh.
# Root is needed (chroot, dpkg). Ends with the line "N passed, N failed".
#
# usage: release-test.sh   (QUORLIN_RELEASE_TEST_NO_PACKAGE=1: use dist/ as it is)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${QUORLIN_BUILD:-$here/build}
dist=${QUORLIN_DIST:-$here/dist}
source "$here/tests/checks.sh"
unset QUORLIN_STUB QUORLIN_LINUX_STUB  # the packers must find their own launchers

if [ "${QUORLIN_RELEASE_TEST_NO_PACKAGE:-}" != 1 ]; then
    check "scripts/package makes the release" "'$here/scripts/package' > '$build/package.log' 2>&1 || { tail -n 30 '$build/package.log'; false; }"
fi
zip=$(ls "$dist"/quorlin-*-windows-x64.zip 2>/dev/null | head -n 1)
tarball=$(ls "$dist"/quorlin-*-linux-x64.tar.gz 2>/dev/null | head -n 1)
deb=$(ls "$dist"/quorlin_*_amd64.deb 2>/dev/null | head -n 1)
tgz=$(ls "$dist"/quorlin-*.tgz 2>/dev/null | head -n 1)
check "dist holds the zip, the tarball, the Debian and npm packages and SHA256SUMS, which match them" \
    "[ -f '$zip' ] && [ -f '$tarball' ] && [ -f '$deb' ] && [ -f '$tgz' ] && [ \$(wc -l < '$dist/SHA256SUMS') = 4 ] && (cd '$dist' && sha256sum --quiet -c SHA256SUMS)"

# The application: one C program for both systems, printing its arguments
# and ending with the last one as its exit code.
work=$(mktemp -d /tmp/quorlin-release-XXXXXX)
wine_temp=$build/wine-prefix/drive_c/users/root/Temp
wine_work="$wine_temp/quorlin rel ü"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work" "$wine_work" "$wine_temp/quorlin rel work"' EXIT
cat > "$work/hello.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) printf("arg%d=%s\n", i, argv[i]);
    return argc > 1 ? atoi(argv[argc - 1]) : 0;
}
C
mkdir -p "$work/app-windows" "$work/app-linux"
x86_64-w64-mingw32-gcc-posix -O2 -static -o "$work/app-windows/hello.exe" "$work/hello.c"
gcc -O2 -o "$work/app-linux/hello" "$work/hello.c"
echo data > "$work/app-windows/data.txt"
echo data > "$work/app-linux/data.txt"
# The output of a run with two arguments, the last the exit code.
expected=$'arg1=two words\narg2=42\nexit=42'
run_linux() {  # EXECUTABLE: runs it natively, with its own cache
    XDG_CACHE_HOME=$work/cache "$1" "two words" 42; echo "exit=$?"
}
run_windows() {  # EXECUTABLE: runs it under Wine, with its own unpack folder
    QUORLIN_TEST_LOCALAPPDATA="$(winpath "$work/appdata")" "$here/scripts/wine-run" "$1" "two words" 42 | tr -d '\r'
    echo "exit=${PIPESTATUS[0]}"
}
mkdir -p "$work/appdata" "$work/cache"

# The zip, in a Wine folder whose name has a space and a non-ASCII letter; the
# packer run from cmd in another folder, the application in a third.
if [ -f "$zip" ]; then
    rm -rf "$wine_work" "$wine_temp/quorlin rel work"
    mkdir -p "$wine_work" "$wine_temp/quorlin rel work"
    unzip -q "$zip" -d "$wine_work"
    cp -r "$work/app-windows" "$work/app-linux" "$wine_temp/quorlin rel work/"
    top=$(basename "$zip" .zip)
    check "the zip holds the packer, both launchers beside it, the CMake package and the documents" \
        "cd '$wine_work/$top' && [ -f bin/quorlin-pack.exe ] && [ -f bin/quorlin-launcher.exe ] && [ -f bin/quorlin-launcher-linux ] && [ -f lib/cmake/Quorlin/QuorlinConfig.cmake ] && [ -f README.md ] && [ -f LICENSE ] && [ -f THIRD-PARTY-NOTICES.txt ]; s=\$?; cd '$here'; [ \$s = 0 ]"
    # cmd reads a batch file in the ANSI code page: the folder's non-ASCII
    # name comes in through the environment, as UTF-16.
    cat > "$wine_temp/quorlin rel work/pack.bat" <<'BAT'
cd /d "C:\users\root\Temp\quorlin rel work"
"%QUORLIN_RELEASE%\bin\quorlin-pack.exe" build app-windows --main hello.exe -o Hello.exe --quiet
if errorlevel 1 exit /b 1
"%QUORLIN_RELEASE%\bin\quorlin-pack.exe" build app-linux --main hello --target linux-x64 -o hello-linux --quiet
if errorlevel 1 exit /b 2
exit /b 0
BAT
    check "the zip's packer, run from cmd in another folder, makes a Windows and a Linux executable" \
        "LANG=C.UTF-8 QUORLIN_RELEASE='C:\\users\\root\\Temp\\quorlin rel ü\\$top' '$here/scripts/wine-run' cmd /c 'C:\\users\\root\\Temp\\quorlin rel work\\pack.bat' > '$work/zip-pack.log' 2>&1 || { cat '$work/zip-pack.log'; false; }"
    check "its Windows executable runs under Wine, arguments and exit code through" \
        "[ \"\$(run_windows '$wine_temp/quorlin rel work/Hello.exe')\" = \"\$expected\" ]"
    check "its Linux executable runs natively, arguments and exit code through" \
        "chmod +x '$wine_temp/quorlin rel work/hello-linux' && [ \"\$(run_linux '$wine_temp/quorlin rel work/hello-linux')\" = \"\$expected\" ]"
fi

# The tarball's packer alone in an empty chroot: itself, its launchers, the
# two applications and a folder for the outputs; no library, no /proc.
if [ -f "$tarball" ]; then
    root=$work/chroot
    mkdir -p "$root/out"
    tar -xzf "$tarball" -C "$root" --strip-components=1 --wildcards '*/bin/quorlin-pack' '*/lib/quorlin/*'
    cp -r "$work/app-windows" "$work/app-linux" "$root/"
    check "the tarball's packer is one static program, with no build path in it" \
        "file -L '$root/bin/quorlin-pack' | grep -q -E 'statically linked|static-pie linked' && ! ldd '$root/bin/quorlin-pack' > /dev/null 2>&1 && ! grep -a -q -F '$here' '$root/bin/quorlin-pack'"
    check "in an empty chroot it makes a Linux and a Windows executable" \
        "chroot '$root' /bin/quorlin-pack build /app-linux --main hello -o /out/hello --quiet && chroot '$root' /bin/quorlin-pack build /app-windows --main hello.exe -o /out/Hello.exe --quiet"
    check "its Linux executable runs outside, arguments and exit code through" \
        "[ \"\$(run_linux '$root/out/hello')\" = \"\$expected\" ]"
    check "its Windows executable runs under Wine, arguments and exit code through" \
        "[ \"\$(run_windows '$root/out/Hello.exe')\" = \"\$expected\" ]"
fi

# The Debian package, installed, used from a CMake project and removed.
if [ -f "$deb" ]; then
    check "lintian reports no error" "lintian --fail-on error '$deb' > '$work/lintian.log' 2>&1 || { cat '$work/lintian.log'; false; }"
    check "its files belong to root, the programs 0755, the others 0644" \
        "dpkg-deb -c '$deb' | awk '\$2 != \"root/root\" || (\$1 != \"drwxr-xr-x\" && \$1 != \"-rwxr-xr-x\" && \$1 != \"-rw-r--r--\") { bad = 1; print } END { exit bad }'"
    if dpkg-query -W -f='${Status}' quorlin 2>/dev/null | grep -q 'install ok installed'; then
        fail "the Debian package is installed already: remove it (dpkg -r quorlin) to test it"
    else
        find /usr | sort > "$work/usr-before"
        check "dpkg -i installs it" "dpkg -i '$deb' > '$work/dpkg.log' 2>&1 || { cat '$work/dpkg.log'; false; }"
        project=$work/project
        mkdir -p "$project"
        cat > "$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(hello LANGUAGES NONE)
find_package(Quorlin REQUIRED)
quorlin_add_launcher(Hello APP_DIR "$work/app-windows" MAIN hello.exe)
quorlin_add_launcher(hello-linux APP_DIR "$work/app-linux" MAIN hello)
CMAKE
        check "a CMake project with a bare find_package(Quorlin) finds the installed packer" \
            "{ cmake -S '$project' -B '$project/build' > '$work/cmake.log' 2>&1 || { cat '$work/cmake.log'; false; }; } && grep -q -F '/usr/bin/quorlin-pack' '$project/build/CMakeFiles/hello-linux.dir/build.make' && grep -q -F '/usr/lib/quorlin/quorlin-launcher-linux' '$project/build/CMakeFiles/hello-linux.dir/build.make'"
        check "it packs a Windows and a Linux executable" \
            "cmake --build '$project/build' > '$work/cmake-build.log' 2>&1 || { cat '$work/cmake-build.log'; false; }"
        check "the Windows one runs under Wine, arguments and exit code through" \
            "[ \"\$(run_windows '$project/build/Hello.exe')\" = \"\$expected\" ]"
        check "the Linux one runs natively, arguments and exit code through" \
            "[ \"\$(run_linux '$project/build/hello-linux')\" = \"\$expected\" ]"
        check "dpkg -r removes it and leaves /usr as it was" \
            "dpkg -r quorlin > '$work/dpkg-r.log' 2>&1 && find /usr | sort > '$work/usr-after' && diff '$work/usr-before' '$work/usr-after'"
    fi
fi

# The npm package, tested by its own script.
check "the npm package installs offline and packs (tests/package/npm-test.sh)" \
    "[ -f '$tgz' ] && { bash '$here/tests/package/npm-test.sh' '$tgz' > '$work/npm.log' 2>&1 || { tail -n 30 '$work/npm.log'; false; }; }"

report
