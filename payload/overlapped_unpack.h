// The unpacking with the decoding on a thread of its own: the decoder reads
// the payload stream exactly as the serial unpacking does and hands each step
// (a name, an entry's size and crc, a data chunk, the end, or the failure)
// through a ring of buffers to the calling thread, which takes the entries in
// order and has their files written on writer threads (parallel_files.h),
// straight from the ring: a slot is filled again once every chunk in it is
// written. So the files, the failure and its place are the serial
// unpacking's, while decoding and several files' writing overlap.
#pragma once
#include "unpack.h"

constexpr uint32_t RING_SLOTS = 8;
constexpr uint32_t RING_SLOT_SIZE = (1u << 20) + 64;  // steps are handed over a slot at a time: a write of 1 MiB and its head fit

// Reads the payload stream (opened by the caller) to its end marker. When
// its state, the ring or the thread cannot be made, runs the serial
// unpacking instead.
bool unpackOverlapped(UnpackContext* u, UnpackFailure* failure, const IndexVerdicts* verdicts);
