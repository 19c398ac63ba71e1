// Removal of old versions. A launcher whose template ends in the build
// identity unpacks into DIR\<identity>; after its child has started it looks
// at the siblings of its folder and removes the ones that
// - are named like a build identity and are directories, not links,
// - carry a record of this application's name and of the identity they are
//   named after,
// - are not among the keepVersions most recently started (its own folder
//   counts as the most recent, and is never removed),
// - and are not in use: their unpack lock and their in-use mark are free.
// The removal holds both while it deletes only what the record names,
// checking that no folder on the way is a link, then the record, the mark,
// and the folder when it is then empty. Whatever fails (a file held open,
// access denied) stays, with the record, for a later start: nothing is
// reported and the exit code does not change.
#pragma once
#include <cstdint>

#include "../payload/build_record_format.h"

// How many siblings one start removes at most; the rest go on later starts.
constexpr uint32_t REMOVALS_PER_START = 64;

// keepGoing is asked between files: false stops the removal where it is
// (everything left is finished by a later one).
void removeOldVersions(const char16_t* unpackDirectory, const ApplicationIdentity* identity, bool (*keepGoing)());
