// Removal of old versions. A launcher whose template ends in the build
// identity unpacks into DIR\<identity>; after its child has started it looks
// at the siblings of its folder and removes the ones that
// - are named like a build identity and are directories, not links,
// - carry a record of this application's name and of the identity they are
//   named after, and either never completed (the unfinished mark) or are
//   not among the keepVersions most recently started (its own folder counts
//   as the most recent, and is never removed; 0 keeps every completed one),
//   or hold nothing but the launcher's own files,
// - and are not in use: their unpack lock and their in-use mark are free
//   (the mark is held by every launcher of that build and inherited by its
//   child and what that starts), no start of it waits, and no running
//   program's file lies below it.
// The removal holds the lock and the mark while it deletes only what the
// record names, checking that no folder on the way is a link, then the
// launcher's temporary files, the unfinished mark, the record, the mark,
// and the folder when it is then empty: each from the handle of the folder
// it opened, from its parent's, when it began (the folder from the
// parent's), so a folder swapped for a link meanwhile leads it nowhere. Whatever fails (a file held open,
// access denied) stays, with the record, for a later start: nothing is
// reported and the exit code does not change. A start of the version being
// removed that waits for it makes it stop after the file it is deleting.
#pragma once
#include <cstdint>

#include "../paths/wide_string.h"
#include "../payload/build_record_format.h"
#include "../payload/confined_folders.h"
#include "../payload/payload_format.h"
#include "build_record.h"

// How many siblings one start removes at most; the rest go on later starts.
constexpr uint32_t REMOVALS_PER_START = 64;

// A version: a sibling folder's name (a build identity) and when it was last
// started (its record's last-write time).
struct Version {
    char16_t name[BUILD_ID_UNITS + 1];
    int64_t started;
};

// One removal's state, handed down: which siblings are kept and which go,
// and the folder being removed. Owned by the caller (the run sequence keeps
// it in its start: it is too large for the stack).
struct Removal {
    const ApplicationIdentity* identity;
    bool (*keepGoing)(void* context);
    void* keepGoingContext;
    WidePath parent;   // the folder the versions stand in
    WidePath sibling;  // the version being looked at or removed
    WidePath markPath, recordPath;  // of the version being removed
    WidePath path;
    char16_t listed[PAYLOAD_NAME_CAPACITY];
    char16_t line[PAYLOAD_NAME_CAPACITY];
    Version kept[KEEP_VERSIONS_LIMIT];  // the most recent, newest first
    uint32_t keptCount;
    Version removable[REMOVALS_PER_START];
    uint32_t removableCount;
    RecordReader reader;
    RecordLookup lookup;  // a sibling's record, judged before it is held
    // A path would not fit: the removal stops where it is, and the caller
    // ends the start as for any buffer that would overflow.
    bool pathTooLong;
    // What is deleted below the folder being removed is reached from its
    // handle, never through a link: a folder the application turned into a
    // link, or swaps for one meanwhile, leads the removal nowhere.
    ConfinedFolders folders;
};

// keepGoing(context) is asked between files: false stops the removal where it is
// (everything left is finished by a later one). Both return false when a
// path would not fit: the removal stops at once, leaving the version it was
// at held as it was until the process ends.
[[nodiscard]] bool removeOldVersions(Removal* r, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                                     bool (*keepGoing)(void* context), void* context);

// A start that failed in the folder it left unfinished removes it as a
// removal would, when nothing else uses it (the caller has closed its own
// mark): the files the record names, then what is empty.
[[nodiscard]] bool removeUnfinishedBuild(Removal* r, const char16_t* unpackDirectory,
                                         const ApplicationIdentity* identity);
