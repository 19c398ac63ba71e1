// The check before decoding: every file below the unpack directory is
// compared with its entry index record on several threads, under the reuse
// rule of unpack.h. When every file is intact, the start needs no decoding.
#pragma once
#include <cstdint>

#include "entry_index.h"
#include "unpack.h"

// Beyond this many threads the disk, not the CRC, is the limit.
constexpr uint32_t INDEX_CHECK_MAX_THREADS = 8;
// Files are read in blocks of this size (faster than mapping them, under
// Wine by half, and it scales with threads where mapping does not).
constexpr uint32_t INDEX_CHECK_READ_BLOCK = 1u << 20;

// A file larger than this is checked in ranges of this size, on several
// threads at once, and the ranges' CRC-32s combined: a main program that
// holds most of the bytes takes no longer than as many small files.
constexpr uint64_t INDEX_CHECK_RANGE = 8u << 20;

struct IndexCheck {
    UnpackContext* unpacking;  // the unpack directory and its folder caches
    EntryIndex index;
    uint64_t* offsets;     // of each record
    uint8_t* verdicts;     // one per record
    uint32_t* firstRange;  // per record: its first range; one more: the count of ranges
    uint32_t* rangeCrcs;   // per range
    uint32_t* rangesLeft;  // per record: ranges not yet read, counted down
    uint32_t* differs;     // per record: set by a range that cannot be read or has another size
    uint32_t next;         // the next range a checking thread takes
    bool allIntact;
    // The opening's room, on the thread that opens it: two records and their
    // folded names.
    IndexEntry record, other;
    char16_t key[PAYLOAD_NAME_CAPACITY], otherKey[PAYLOAD_NAME_CAPACITY];
};

// Parses the index and binds it to the payload; false when it is absent,
// malformed, bound to another payload, names a path that does not fit, lists
// two names Windows may take for one file, or memory runs out. Nothing is held after false.
bool openIndexCheck(IndexCheck* check, UnpackContext* unpacking, const uint8_t* indexData, uint64_t indexLength,
                    const uint8_t* payload, uint64_t payloadLength);
// Checks every file with up to `threads` threads, the caller's included.
// The first entry (the main program) is looked at first: when it is missing
// or of another size the start cannot be warm, and every file is left
// unchecked (VERDICT_UNKNOWN) for the unpacking to check as it goes; on a
// first start (nothing in the unpack directory but the launcher's own
// files) every file differs (VERDICT_DIFFERS) without a look.
// knownIntact (null, or one per record): files a warm start's verified state
// vouches for (launcher/verified_state.h), taken as intact without being
// opened; only the others are read. When it vouches for every file nothing
// is opened at all.
void checkFilesAgainstIndex(IndexCheck* check, uint32_t threads, const uint8_t* knownIntact = nullptr);
IndexVerdicts indexVerdicts(const IndexCheck* check);
void closeIndexCheck(IndexCheck* check);
