#!/usr/bin/env bash
# The CMake package as another project uses it: a small project of its own,
# written into a temporary folder outside this repository, cross-compiles a
# program with one DLL and packs it with find_package(Quorlin) and
# quorlin_add_launcher(), once against the installed package (cmake --install
# of this build tree) and once against this build tree used in place. The
# executables run under Wine.
#
# usage: package-test.sh HOST_BUILD_TREE
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
tree=$1
work=$(mktemp -d /tmp/quorlin-package-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
source "$here/tests/checks.sh"

# The project: its own toolchain file, a DLL, a program that uses it, and
# three packed executables (from the folder, with fixed arguments and identity;
# windowed; from a payload file made at build time).
project=$work/project
mkdir -p "$project"
cat > "$project/mingw.cmake" <<'CMAKE'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
CMAKE
cat > "$project/greeting.c" <<'C'
__declspec(dllexport) const char* greeting(void) { return "hello from greeting.dll"; }
C
cat > "$project/main.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
const char* greeting(void);
int main(int argc, char** argv) {
    printf("%s\n", greeting());
    for (int i = 1; i < argc; i++) printf("arg%d=%s\n", i, argv[i]);
    const char* dir = getenv("QUORLIN_APP_DIR");
    printf("appDir=%s\n", dir ? dir : "");
    return 0;
}
C
cat > "$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(greeter LANGUAGES C)
find_package(Quorlin 0.5 REQUIRED)
set(GREETER_LEVEL 3 CACHE STRING "the compression level of Greeter.exe")

add_library(greeting SHARED greeting.c)
add_executable(greeter main.c)
target_link_libraries(greeter PRIVATE greeting)
target_link_options(greeter PRIVATE -static-libgcc)
target_link_options(greeting PRIVATE -static-libgcc)

set(stage "${CMAKE_BINARY_DIR}/stage")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/stage.stamp"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:greeter> $<TARGET_FILE:greeting> "${stage}"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/stage.stamp"
  DEPENDS greeter greeting)
# One target fills the folder, so that launchers built side by side never
# fill it twice at once.
add_custom_target(stage DEPENDS "${CMAKE_BINARY_DIR}/stage.stamp")

quorlin_add_launcher(Greeter APP_DIR "${stage}" MAIN greeter.exe DEPENDS stage
  ARGS "--root={APP_DIR}\\data" "" "two words"
  VERSION 1.2.3 COMPANY "Example Corp" PRODUCT Greeter DESCRIPTION "Greets" COPYRIGHT "(c) 2026"
  UNPACK_DIR "{CACHE_DIR}\\Example\\Greeter" LEVEL ${GREETER_LEVEL})
quorlin_add_launcher(GreeterWindowed APP_DIR "${stage}" MAIN greeter.exe DEPENDS stage
  WINDOWED NAME "Greeter W" THREADS 1 STUB "${QUORLIN_LAUNCHER}")

set(payload "${CMAKE_BINARY_DIR}/greeter.payload")
add_custom_command(OUTPUT "${payload}"
  COMMAND ${QUORLIN_PACK} create "${stage}" --main greeter.exe -o "${payload}" --quiet
  DEPENDS stage)
quorlin_add_launcher(GreeterFromPayload PAYLOAD "${payload}")

# A project file beside the folder: its relative paths start at its folder.
# Written only when its text changes, so that configuring again is no edit.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/greeter.toml" CONTENT "app = \"stage\"\nmain = \"greeter.exe\"\nlevel = 1\n")
quorlin_add_launcher(GreeterFromFile CONFIG "${CMAKE_BINARY_DIR}/greeter.toml" DEPENDS stage)

# Linux executables from the same build: an ELF main program (the system's
# echo) makes one, named as its target beside it; TARGET linux-x64 another.
# The folder and the target that fills it share a name, as in the README:
# the folder, named in the packer's dependency file, must not be taken for
# the target.
set(stage_linux "${CMAKE_BINARY_DIR}/stage-linux")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/stage-linux.stamp"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${stage_linux}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different /bin/echo "${stage_linux}/hello"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/stage-linux.stamp")
add_custom_target(stage-linux DEPENDS "${CMAKE_BINARY_DIR}/stage-linux.stamp")
quorlin_add_launcher(HelloApp APP_DIR "${stage_linux}" MAIN hello DEPENDS stage-linux
  OUTPUT "${CMAKE_BINARY_DIR}/HelloApp" ARGS "from the launcher")
quorlin_add_launcher(HelloTarget APP_DIR "${stage_linux}" MAIN hello DEPENDS stage-linux TARGET linux-x64)
CMAKE

appdata=$work/appdata
mkdir -p "$appdata"
run() { QUORLIN_TEST_LOCALAPPDATA="$(winpath "$appdata")" "$here/scripts/wine-run" "$@" 2>&1 | tr -d '\r'; }

try_package() {  # label, then cmake's arguments that find the package
    local label=$1 build=$work/build-$1
    shift
    check "$label: a clean build directory configures" \
        "cmake -S '$project' -B '$build' -DCMAKE_TOOLCHAIN_FILE='$project/mingw.cmake' $* > '$work/configure-$label.log' 2>&1"
    check "$label: it builds" "cmake --build '$build' -j 2 > '$work/build-$label.log' 2>&1 || { tail -n 20 '$work/build-$label.log'; false; }"
    check "$label: no target of ours joins the project" \
        "! cmake --build '$build' --target help 2>/dev/null | grep -q -E 'hello|quorlin|gtest'"
    check "$label: the executable carries its entry index and its fixed arguments" \
        "'$tree/packer/quorlin-pack' verify '$build/Greeter.exe' | grep -q 'entry index matches too; the fixed arguments can be used'"
    check "$label: it runs under Wine with its DLL, the fixed arguments before the user's" \
        "run '$build/Greeter.exe' user > '$work/run-$label' && grep -q -x 'hello from greeting.dll' '$work/run-$label' && grep -q -x -F 'arg1=--root=$(winpath "$appdata")\\Example\\Greeter\\data' '$work/run-$label' && grep -q -x 'arg2=' '$work/run-$label' && grep -q -x 'arg3=two words' '$work/run-$label' && grep -q -x 'arg4=user' '$work/run-$label'"
    check "$label: the console main program gives a console executable; WINDOWED a windowed one" \
        "[ \$(subsystem '$build/Greeter.exe') = 3 ] && [ \$(subsystem '$build/GreeterWindowed.exe') = 2 ]"
    check "$label: VERSION and the texts give a version resource" \
        "wrestool -x --raw --type=16 '$build/Greeter.exe' | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\\0' | grep -a -q 'Example Corp'"
    check "$label: VERSION is passed as the file version, with no note from the packer" \
        "! grep -q 'note:' '$work/build-$label.log'"
    check "$label: NAME names the unpack directory" \
        "run '$build/GreeterWindowed.exe' > /dev/null && ls '$appdata/Quorlin/Greeter W'/*/libgreeting.dll > /dev/null 2>&1"
    check "$label: a payload made at build time is packed with its entry index" \
        "'$tree/packer/quorlin-pack' verify '$build/GreeterFromPayload.exe' | grep -q 'entry index matches' && run '$build/GreeterFromPayload.exe' | grep -q -x 'hello from greeting.dll'"
    check "$label: CONFIG packs the folder a project file names" \
        "run '$build/GreeterFromFile.exe' | grep -q -x 'hello from greeting.dll'"
    check "$label: an ELF main program makes a Linux executable, OUTPUT named as its target, run natively" \
        "[ -x '$build/HelloApp' ] && [ \"\$(XDG_CACHE_HOME='$work/cache' '$build/HelloApp' user)\" = 'from the launcher user' ]"
    check "$label: TARGET linux-x64 makes a Linux executable named as its target" \
        "'$tree/packer/quorlin-pack' info --json '$build/HelloTarget' | grep -q '\"target\": \"linux-x64\"' && [ \"\$(XDG_CACHE_HOME='$work/cache' '$build/HelloTarget' hi)\" = hi ]"
}

prefix=$work/installed
check "cmake --install gives the packer, the launcher and the package config" \
    "cmake --install '$tree' --prefix '$prefix' > '$work/install.log' 2>&1 && [ -x '$prefix/bin/quorlin-pack' ] && [ -f '$prefix/bin/quorlin-launcher.exe' ] && [ -f '$prefix/lib/cmake/Quorlin/QuorlinConfig.cmake' ] && [ -f '$prefix/lib/cmake/Quorlin/QuorlinConfigVersion.cmake' ]"
try_package installed "-DCMAKE_PREFIX_PATH='$prefix'"
check "installed: the packer used is the installed one" "grep -q -F '$prefix/bin/quorlin-pack' '$work/build-installed/build.ninja' '$work/build-installed/CMakeFiles/Greeter.dir/build.make' 2>/dev/null"
try_package in-place "-DQuorlin_DIR='$tree'"

# Rebuilds pack again exactly when something packed changed, from a build
# directory in which the staged folder did not exist at configure time: the
# program edited, a file added to the folder and removed again, an option
# changed; and a build with nothing changed packs nothing.
packed_greeting() {  # build dir: the greeting text inside the packed DLL
    rm -rf "$work/unpacked" && "$tree/packer/quorlin-pack" extract -q "$1/Greeter.exe" -d "$work/unpacked" &&
        grep -a -o 'hello from [a-z0-9 .]*' "$work/unpacked/libgreeting.dll"
}
rebuild() {  # build dir, label: builds, keeping the log as $work/rebuild-LABEL
    cmake --build "$1" -j 2 > "$work/rebuild-$2" 2>&1 || { tail -n 20 "$work/rebuild-$2"; false; }
}
packs() { grep -E -c "Packing $1\$" "$work/rebuild-$2"; }  # how often the build packed TARGET, in log LABEL
try_rebuilds() {  # label, then the generator
    local label=$1 build=$work/rebuild-$1
    shift
    cp -r "$project" "$work/project-$label"
    local source=$work/project-$label
    check "$label: a fresh build directory, without the folder, configures and builds" \
        "cmake -S '$source' -B '$build' -G '$1' -DCMAKE_TOOLCHAIN_FILE='$source/mingw.cmake' -DQuorlin_DIR='$tree' > '$work/configure-$label.log' 2>&1 && rebuild '$build' $label-first && [ \"\$(packed_greeting '$build')\" = 'hello from greeting.dll' ]"
    check "$label: a build with nothing changed packs nothing, a folder named as its target included" \
        "rebuild '$build' $label-same && [ \$(packs Greeter $label-same) = 0 ] && [ \$(packs GreeterWindowed $label-same) = 0 ] && [ \$(packs HelloApp $label-same) = 0 ] && [ \$(packs HelloTarget $label-same) = 0 ]"
    if [ "$1" = Ninja ]; then
        check "$label: ninja -n then has nothing to pack" "! ninja -C '$build' -n | grep -q 'Packing'"
    fi
    sed -i 's/hello from greeting.dll/hello from greeting.dll v2/' "$source/greeting.c"
    check "$label: an edited program is packed again, with its new bytes" \
        "rebuild '$build' $label-edited && [ \$(packs Greeter $label-edited) = 1 ] && [ \"\$(packed_greeting '$build')\" = 'hello from greeting.dll v2' ]"
    echo added > "$build/stage/added.txt"
    check "$label: a file added to the folder is packed" \
        "rebuild '$build' $label-added && [ \$(packs Greeter $label-added) = 1 ] && '$tree/packer/quorlin-pack' list '$build/Greeter.exe' | grep -q ' added.txt\$'"
    rm "$build/stage/added.txt"
    check "$label: a file removed from the folder is gone from the executable" \
        "rebuild '$build' $label-removed && [ \$(packs Greeter $label-removed) = 1 ] && ! '$tree/packer/quorlin-pack' list '$build/Greeter.exe' | grep -q 'added.txt'"
    sed -i 's/level = 1/level = 2/' "$build/greeter.toml"
    check "$label: an edited project file packs its executable again, and only that one" \
        "rebuild '$build' $label-config && [ \$(packs GreeterFromFile $label-config) = 1 ] && [ \$(packs Greeter $label-config) = 0 ]"
    check "$label: a changed option packs that executable again, and only that one" \
        "cmake '$build' -DGREETER_LEVEL=5 > /dev/null 2>&1 && rebuild '$build' $label-option && [ \$(packs Greeter $label-option) = 1 ] && [ \$(packs GreeterWindowed $label-option) = 0 ] && rebuild '$build' $label-after && [ \$(packs Greeter $label-after) = 0 ]"
}
try_rebuilds make "Unix Makefiles"
if command -v ninja > /dev/null; then
    try_rebuilds ninja Ninja
else
    echo "skip ninja rebuilds: ninja is not installed (scripts/setup installs it)"
fi

report
