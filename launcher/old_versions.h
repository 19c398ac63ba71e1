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

#include "../payload/build_record_format.h"

// How many siblings one start removes at most; the rest go on later starts.
constexpr uint32_t REMOVALS_PER_START = 64;

// keepGoing is asked between files: false stops the removal where it is
// (everything left is finished by a later one). Both return false when a
// path would not fit: the removal stops at once, leaving the version it was
// at held as it was until the process ends.
[[nodiscard]] bool removeOldVersions(const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                                     bool (*keepGoing)());

// A start that failed in the folder it left unfinished removes it as a
// removal would, when nothing else uses it (the caller has closed its own
// mark): the files the record names, then what is empty.
[[nodiscard]] bool removeUnfinishedBuild(const char16_t* unpackDirectory, const ApplicationIdentity* identity);
