#!/usr/bin/env bash
# Checks the launcher executable's properties with tools we did not write:
# objdump for the PE headers and imports, wrestool for the resources.
set -u
source "$(dirname "$0")/../checks.sh"
exe=$1
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
field() { awk -v name="$1" '$1 == name { print $2 }' <<<"$headers"; }

check "PE32+ for x86-64" "grep -q 'file format pei-x86-64' <<<\"\$headers\""
check "GUI subsystem" "[ \"$(subsystem "$exe")\" = 2 ]"
check "subsystem version 6.0" "[ \"$(field MajorSubsystemVersion)\" = 6 ] && [ \"$(field MinorSubsystemVersion)\" = 0 ]"
check "stack reserve 16 MiB" "[ \"$(field SizeOfStackReserve)\" = 0000000001000000 ]"
dll=$((16#$(field DllCharacteristics)))
check "dynamic base (ASLR)" "(( dll & 0x40 ))"
check "high-entropy address space" "(( dll & 0x20 ))"
check "DEP compatible" "(( dll & 0x100 ))"
# The progress window loads comctl32 and gdi32 by name when it shows: a
# start that shows none never loads them.
imports=$(grep 'DLL Name' <<<"$headers" | awk '{print tolower($3)}' | sort -u | tr '\n' ' ')
check "only system DLLs ($imports)" "! grep -q -v -E '^(kernel32|msvcrt|shell32|user32|advapi32|ntdll)\.dll$' <<<\"\$(tr ' ' '\n' <<<\"\$imports\" | sed '/^$/d')\""

resources=$(wrestool -l "$exe")
check "manifest 1" "grep -q -- '--type=24 --name=1 ' <<<\"\$resources\""
check "one icon group" "[ \"$(grep -c -- '--type=14' <<<"$resources")\" = 1 ]"
check "six icons" "[ \"$(grep -c -- '--type=3 ' <<<"$resources")\" = 6 ]"
check "no version resource" "! grep -q -- '--type=16' <<<\"\$resources\""
check "no payload in the plain launcher" "! grep -q -- '--type=10' <<<\"\$resources\""

manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
for needle in 'level="asInvoker"' 'uiAccess="false"' '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'processorArchitecture="*"' 'language="*"' \
    'e2011457-1546-43c5-a5fe-008deee3d3f0' '35138b9a-5d96-4fbd-8e2d-a2440225f93a' '4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38' \
    '1f676c76-80e1-4239-95bb-83d0f6d0da78' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' \
    '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>' \
    '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>'; do
    check "manifest holds $needle" "grep -q -F -- '$needle' <<<\"\$manifest\""
done
tmp=$(mktemp -d)
wrestool -x --type=14 "$exe" -o "$tmp/icon.ico" 2>/dev/null
icons=$(icotool -l "$tmp/icon.ico")
rm -rf "$tmp"
for size in 16 24 32 48 64 256; do
    check "icon ${size}x${size} at 32 bpp" "grep -q -- '--width=$size --height=$size --bit-depth=32' <<<\"\$icons\""
done
report
