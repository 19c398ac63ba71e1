// What a window may show of an unpacking while it runs, and the one thing it
// may ask of it: to stop. The unpacking threads only add to these counters
// and read the stop; whoever shows them reads them on a thread of its own, so
// the unpacking never waits for it.
#pragma once
#include <cstdint>

struct UnpackProgress {
    uint64_t toWrite;  // bytes of the files to write, when known before writing (else 0)
    uint64_t done;     // bytes written so far, and, on a start that checks as it goes, those found intact
    uint32_t cancel;   // set from outside: the unpacking stops before its next file
    // Called once, on the unpacking's thread, when the first file is about to
    // be written: a start that writes nothing never calls it. May be null.
    // It gets firstWriteContext, so whoever sets it keeps no state outside.
    void (*onFirstWrite)(void* context);
    void* firstWriteContext;
    uint32_t firstWriteSeen;
};

// The unpacking's side, each a few atomic operations at most.
void noteFileToWrite(UnpackProgress* progress);  // calls onFirstWrite before the first file only
void noteBytesDone(UnpackProgress* progress, uint64_t bytes);
bool unpackCancelled(UnpackProgress* progress);
