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
constexpr uint32_t WRITER_JOBS = 1024;

// A file in flight: the calling thread fills it before its first job is
// posted and reads the writer's part once `done` is set.
struct FileRecord {
    WidePath target;       // the entry's path
    WidePath replacement;  // its new file, renamed over the target once named, when `replacing`
    OsFile file;           // writer, from its first job on
    uint64_t size;
    uint64_t posted;       // calling thread: bytes handed to the writer
    uint64_t written;      // writer: bytes taken, written or not
    uint32_t writer;
    uint32_t done;         // writer, atomically: the file is closed
    int32_t foldersMade;   // the unpacking's made folders once its folders were made
    bool replacing;
    bool writeFailed;      // writer
    int32_t systemError;   // writer: why the write failed
};

enum JobKind : uint32_t { JOB_WRITE, JOB_CLOSE, JOB_QUIT };

struct Job {
    JobKind kind;
    uint32_t size;
    FileRecord* record;
    const uint8_t* data;
    uint32_t* references;
    OsSemaphore released;
};

struct ParallelFiles;

struct Writer {
    ParallelFiles* files;
    Job jobs[WRITER_JOBS];
    uint32_t tail;  // calling thread: where the next job goes
    OsSemaphore posted, room;
    OsThread thread;
};

// The state of one run of the writers, owned by the caller (too large for a
// stack) and handed to every call; the writer threads reach it through
// their Writer.
struct ParallelFiles {
    UnpackContext* unpacking;
    Writer writers[FILE_WRITERS];
    uint32_t writerCount;
    FileRecord records[FILES_IN_FLIGHT];
    uint32_t oldest, next;   // sequence numbers of the records in flight: [oldest, next)
    FileRecord* current;     // the entry whose data comes, or null
    OsSemaphore finished;    // signalled once per file closed
    uint32_t abandoned;      // set after a failure: the writers write nothing more
    bool failed;
    UnpackFailure firstFailure;  // its path is kept in the unpacking's context
};

// False when no writer thread could be started (nothing has been done).
bool startFileWriters(ParallelFiles* p, UnpackContext* unpacking);
// The next entry's fields, after beginEntryName with its name. False on a
// failure that ends the unpacking: the caller stops and calls
// endParallelEntries.
bool beginParallelEntry(ParallelFiles* p, uint64_t size, uint32_t storedCrc, uint8_t verdict);
// An entry refused before its fields (a path that would not fit): reported
// once the files before it are finished, unless one of those fails first.
// Always false.
bool failParallelEntry(ParallelFiles* p, const UnpackFailure* failure);
// A chunk of the current entry's data, read by a writer thread later: the
// caller's *references is raised now, and lowered once the chunk is written,
// with `released` signalled when it comes to zero.
void writeParallelChunk(ParallelFiles* p, const uint8_t* data, uint32_t size, uint32_t* references,
                        OsSemaphore released);
// Finishes the files that are closed, in order; false on a failure.
bool finishClosedFiles(ParallelFiles* p);
// The end of the decoding: `ending` is UNPACK_DONE at the end marker, else
// the decoding's failure (UNPACK_DECODE_FAILED), which an earlier file's
// failure outranks. Waits for every file, finishes them in order, undoes
// what came after a failed one, and stops the writers. False with
// *failure filled on the first failure in payload order.
bool endParallelEntries(ParallelFiles* p, UnpackResult ending, UnpackFailure* failure);
