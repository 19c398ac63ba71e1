# The table of changes made to an unpacked file between two warm starts,
# shared by the native Linux test (tests/linux/warm-check-test.sh) and the
# one under Wine (tests/windows/warm-check-test.sh), sourced by each. The
# test gives: $work (its scratch folder), $app (the application folder),
# $folder (the build's unpacked folder), $main_program (its name there),
# start_and_compare DESCRIPTION (a start, then the tree compared with $app),
# shortcut_start DESCRIPTION (a start that must read no file of the
# application) and same DESCRIPTION EXPECTED ACTUAL (a check).
#
# Every change but one keeps the file's size, and where it can its times,
# so that only the file's change time, its identity or its bytes tell it.
export LC_ALL=C
# Longer than the time within which a file changed before the verified
# state was taken is read again (2 s, STATE_SETTLE_TICKS).
settle=2.5
# The launcher's files in the build's folder other than the record and the
# in-use mark: where it keeps what it verified.
state_files() {
    find "$folder" -maxdepth 1 -type f -name '.quorlin-*' ! -name '.quorlin-record' ! -name '.quorlin-in-use' \
        -printf '%f\n' | sort
}
flip_byte() {  # FILE: its middle byte inverted in place, the file opened for writing
    local at byte
    at=$(( $(stat -c %s "$1") / 2 ))
    byte=$(od -An -tu1 -j "$at" -N 1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $((255 - byte)))" | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}
# Bytes that differ everywhere from FILE's, of the same size.
other_bytes() { tr '\000-\377' '\377\000-\376' <"$1"; }

flipped_time_restored() {  # a byte flipped, then the last-write and access times set back
    touch -r "$1" "$work/times"
    flip_byte "$1"
    touch -r "$work/times" "$1"
}
grown_time_restored() {  # a byte appended, then the times set back
    touch -r "$1" "$work/times"
    printf 'x' >>"$1"
    touch -r "$work/times" "$1"
}
same_size_by_another_program() {  # the whole file rewritten in place, same size
    other_bytes "$1" >"$work/other"
    cat "$work/other" >"$1"
}
replaced_by_rename() {  # a copy with other bytes and the original's times renamed over it
    other_bytes "$1" >"$(dirname "$1")/.replacement"
    touch -r "$1" "$(dirname "$1")/.replacement"
    mv -f "$(dirname "$1")/.replacement" "$1"
}
deleted() { rm -f "$1"; }
made_a_link() {  # a link to a file outside with other bytes, same size and times
    other_bytes "$1" >"$work/outside"
    touch -r "$1" "$work/outside"
    cp "$work/outside" "$work/outside.expected"
    ln -sf "$work/outside" "$1"
}
state_flipped() { for f in $(state_files); do flip_byte "$folder/$f"; done; }
state_truncated() { for f in $(state_files); do truncate -s 3 "$folder/$f"; done; }
record_flipped() { flip_byte "$folder/.quorlin-record"; }
flipped_and_state_damaged() { flipped_time_restored "$1"; state_truncated; }

# description | change | file it changes (relative to the build's folder)
rows=(
    "a byte flipped, last-write time restored|flipped_time_restored|lib/code.bin"
    "a byte flipped in a small file, times restored|flipped_time_restored|data/notes.txt"
    "a byte appended, times restored|grown_time_restored|data/notes.txt"
    "the same size written by another program|same_size_by_another_program|data/table.bin"
    "replaced by rename, same size and times|replaced_by_rename|lib/code.bin"
    "replaced by rename in the other folder|replaced_by_rename|data/table.bin"
    "a file deleted|deleted|lib/settings.txt"
    "the main program deleted|deleted|$main_program"
    "a link to other bytes in place of a file|made_a_link|data/table.bin"
    "the verified state with a byte flipped|state_flipped|"
    "the verified state truncated|state_truncated|"
    "the record with a byte flipped|record_flipped|"
    "a byte flipped and the verified state damaged|flipped_and_state_damaged|lib/code.bin"
)
run_change_table() {
    for row in "${rows[@]}"; do
        IFS='|' read -r what change file <<<"$row"
        # A file changed within the settling time before its state was
        # taken is read again, so the files the last start wrote become
        # old enough first; this start reads them and records them, and the
        # next takes the shortcut: the change below is one the shortcut
        # must see.
        sleep "$settle"
        start_and_compare "$what: a warm start that reads what the last one wrote"
        shortcut_start "$what: the warm start before"
        rm -f "$work/outside" "$work/outside.expected"
        "$change" "$folder/$file"
        if [ -n "$file" ] && [ "$change" != deleted ]; then
            same "$what: the change made" 1 "$(cmp -s "$app/$file" "$folder/$file"; echo $?)"
        fi
        start_and_compare "$what"
        if [ -f "$work/outside.expected" ]; then
            same "$what: nothing written through the link" "" "$(cmp "$work/outside" "$work/outside.expected")"
        fi
    done
}
