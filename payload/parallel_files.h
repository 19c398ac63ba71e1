// The file work of the overlapped unpacking, on several threads. The calling
// thread takes the entries in payload order and decides each as the serial
// unpacking does (the main program's path, the check against the file that
// is there). A file to write is created under a temporary name in the unpack
// directory and written by one of the writer threads, several files at once.
// It gets its entry's name on the calling thread, in payload order, once
// every entry before it has succeeded, after the serial unpacking's folder
// checks for that name. So the first failure in payload order is the one
// reported, and no entry after it has a file under its name: their
// temporary files are removed.
#pragma once
#include "unpack.h"

constexpr uint32_t FILE_WRITERS = 2;      // writing threads; the decoder and the calling thread run beside them
constexpr uint32_t FILES_IN_FLIGHT = 64;  // files written and not yet named, at most

// False when no writer thread could be started (nothing has been done).
bool startFileWriters();
// The next entry's name and fields. False on a failure that ends the
// unpacking: the caller stops and calls endParallelEntries.
bool beginParallelEntry(const char16_t* name, uint64_t size, uint32_t storedCrc, uint8_t verdict);
// A chunk of the current entry's data, read by a writer thread later: the
// caller's *references is raised now, and lowered once the chunk is written,
// with `released` signalled when it comes to zero.
void writeParallelChunk(const uint8_t* data, uint32_t size, uint32_t* references, OsSemaphore released);
// Names the entries whose files are complete, in order; false on a failure.
bool nameFinishedEntries();
// The end of the decoding: `ending` is UNPACK_DONE at the end marker, else
// the decoding's failure (UNPACK_DECODE_FAILED), which an earlier file's
// failure outranks. Waits for every file, names them in order, removes the
// temporary files after a failure, and stops the writers. False with
// *failure filled on the first failure in payload order.
bool endParallelEntries(UnpackResult ending, UnpackFailure* failure);
