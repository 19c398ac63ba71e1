// The file work of the overlapped unpacking, on several threads. The calling
// thread takes the entries in payload order and makes the serial unpacking's
// calls for each (the check, the folders, the file created new or its
// replacement); the writes and the close of each file go to one of the
// writer threads, so that several files are written at once. A file is
// finished in payload order: a replacement is renamed over its name only
// once every file before it has succeeded. When a file fails, the first in
// payload order is the one reported, and the files and folders made for the
// entries after it are removed again: the tree left is the serial
// unpacking's. (On a full disk, a later file may take the room an earlier
// one needed: the earlier one's failure is then the one reported.) (Writing later files under temporary names and renaming them
// in order was measured slower under Wine: a rename per file cost more than
// the threads gained.)
#pragma once
#include "unpack.h"

constexpr uint32_t FILE_WRITERS = 2;      // writing threads; the decoder and the calling thread run beside them
constexpr uint32_t FILES_IN_FLIGHT = 64;  // files begun and not yet finished, at most

// False when no writer thread could be started (nothing has been done).
bool startFileWriters();
// The next entry's fields, after beginEntryName with its name. False on a
// failure that ends the unpacking: the caller stops and calls
// endParallelEntries.
bool beginParallelEntry(uint64_t size, uint32_t storedCrc, uint8_t verdict);
// An entry refused before its fields (a path that would not fit): reported
// once the files before it are finished, unless one of those fails first.
// Always false.
bool failParallelEntry(const UnpackFailure* failure);
// A chunk of the current entry's data, read by a writer thread later: the
// caller's *references is raised now, and lowered once the chunk is written,
// with `released` signalled when it comes to zero.
void writeParallelChunk(const uint8_t* data, uint32_t size, uint32_t* references, OsSemaphore released);
// Finishes the files that are closed, in order; false on a failure.
bool finishClosedFiles();
// The end of the decoding: `ending` is UNPACK_DONE at the end marker, else
// the decoding's failure (UNPACK_DECODE_FAILED), which an earlier file's
// failure outranks. Waits for every file, finishes them in order, undoes
// what came after a failed one, and stops the writers. False with
// *failure filled on the first failure in payload order.
bool endParallelEntries(UnpackResult ending, UnpackFailure* failure);
