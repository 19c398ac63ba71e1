// How a start unpacks, chosen once: with a usable entry index and more than
// one processor, the files are checked first on several threads (and when
// all are intact nothing is decoded at all), then anything that differs is
// unpacked with decoding and the writing of several files overlapped. Otherwise, with one
// processor or no usable index, the serial unpacking runs as it always did.
#pragma once
#include <cstdint>

#include "unpack.h"

// What a run did, for tests and the benchmark tool.
struct UnpackStats {
    bool usedIndex;
    bool decoded;  // a decoder was created
};

// The payload resource (header included) and the entry index resource (null
// when there is none), unpacked into u->directory. Takes the unpack
// directory's lock for the file work.
// knownIntact (null, or one per index record): the files a warm start's
// verified state vouches for, which the index check takes as intact unread;
// the serial path, which decodes everything, ignores it.
bool unpackResources(UnpackContext* u, const uint8_t* payload, uint64_t payloadLength, const uint8_t* index,
                     uint64_t indexLength, uint32_t processors, UnpackFailure* failure, UnpackStats* stats,
                     const uint8_t* knownIntact = nullptr);
