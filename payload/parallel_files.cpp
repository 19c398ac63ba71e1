#include "parallel_files.h"

#include <cstring>

#include "../os/os.h"
#include "confined_folders.h"
#include "payload_format.h"

// ---- The writer threads --------------------------------------------------------

static void closeRecord(ParallelFiles* p, FileRecord* record) {
    if (record->file != OS_INVALID_FILE) osCloseFile(record->file);
    record->file = OS_INVALID_FILE;
    osAtomicIncrement(&record->done);
    osSignalSemaphore(p->finished);
}

static void writeFiles(void* argument) {
    Writer* writer = (Writer*)argument;
    for (uint32_t at = 0;; at = (at + 1) % WRITER_JOBS) {
        osWaitSemaphore(writer->posted);
        Job job = writer->jobs[at];
        osSignalSemaphore(writer->room);
        FileRecord* record = job.record;
        switch (job.kind) {
        case JOB_WRITE:
            if (record->file != OS_INVALID_FILE && !record->writeFailed && !osAtomicLoad(&writer->files->abandoned)) {
                if (osWriteFile(record->file, job.data, job.size)) {
                    noteBytesDone(&writer->files->unpacking->progress, job.size);
                } else {
                    record->writeFailed = true;
                    record->systemError = (int32_t)osLastError();
                }
            }
            record->written += job.size;
            if (osAtomicDecrement(job.references) == 0) osSignalSemaphore(job.released);
            if (record->written == record->size) closeRecord(writer->files, record);
            break;
        case JOB_CLOSE:
            closeRecord(writer->files, record);
            break;
        case JOB_QUIT:
            return;
        }
    }
}

static void post(Writer* writer, const Job& job) {
    osWaitSemaphore(writer->room);
    writer->jobs[writer->tail] = job;
    writer->tail = (writer->tail + 1) % WRITER_JOBS;
    osSignalSemaphore(writer->posted);
}

static void stopWriters(ParallelFiles* p) {
    for (uint32_t i = 0; i < p->writerCount; i++) post(&p->writers[i], {JOB_QUIT, 0, nullptr, nullptr, nullptr, nullptr});
    for (uint32_t i = 0; i < p->writerCount; i++) {
        osJoinThread(p->writers[i].thread);
        osCloseSemaphore(p->writers[i].posted);
        osCloseSemaphore(p->writers[i].room);
    }
    p->writerCount = 0;
    if (p->finished != nullptr) osCloseSemaphore(p->finished);
    p->finished = nullptr;
}

bool startFileWriters(ParallelFiles* p, UnpackContext* unpacking) {
    p->unpacking = unpacking;
    p->oldest = p->next = 0;
    p->current = nullptr;
    p->abandoned = 0;
    p->failed = false;
    p->writerCount = 0;
    p->finished = osCreateSemaphore(0);
    if (p->finished == nullptr) return false;
    for (uint32_t i = 0; i < FILE_WRITERS; i++) {
        Writer* writer = &p->writers[i];
        writer->files = p;
        writer->tail = 0;
        writer->posted = osCreateSemaphore(0);
        writer->room = osCreateSemaphore(WRITER_JOBS);
        writer->thread = nullptr;
        if (writer->posted != nullptr && writer->room != nullptr) writer->thread = osStartThread(writeFiles, writer);
        if (writer->thread == nullptr) {
            if (writer->posted != nullptr) osCloseSemaphore(writer->posted);
            if (writer->room != nullptr) osCloseSemaphore(writer->room);
            break;
        }
        p->writerCount++;
    }
    if (p->writerCount > 0) return true;
    stopWriters(p);
    return false;
}

// ---- In payload order, on the calling thread ------------------------------------

static bool fail(ParallelFiles* p, UnpackResult result, int32_t systemError, const char16_t* path) {
    char16_t* kept = p->unpacking->failedPath;
    if (path != nullptr && !copyBounded(kept, path, WIDE_PATH_CAPACITY)) {
        result = UNPACK_PATH_TOO_LONG;
        systemError = 0;
        path = nullptr;
    }
    p->firstFailure = {result, systemError, path != nullptr ? kept : nullptr};
    p->failed = true;
    return false;
}

// A file the serial unpacking would have finished by now: a replacement
// gets its name, a failed write is reported. A new file cut short (a failed
// write, the payload's damage) stays as the serial unpacking leaves it; a
// replacement cut short is removed.
static bool finishRecord(ParallelFiles* p, FileRecord* record) {
    bool complete = !record->writeFailed && record->written == record->size;
    if (record->replacing) {
        ConfinedFolders* folders = unpackFolders(p->unpacking);
        if (complete && confinedReplaceFile(folders, record->replacement, record->target)) return true;
        confinedDeleteFile(folders, record->replacement);
        if (complete) return fail(p, UNPACK_OPEN_FAILED, 0, record->target);
    }
    if (record->writeFailed) return fail(p, UNPACK_WRITE_FAILED, record->systemError, record->target);
    return true;  // complete, or cut short by the payload's damage, which the caller reports
}

static FileRecord* recordAt(ParallelFiles* p, uint32_t sequence) { return &p->records[sequence % FILES_IN_FLIGHT]; }

static void waitFor(ParallelFiles* p, FileRecord* record) {
    while (!osAtomicLoad(&record->done)) osWaitSemaphore(p->finished);
}

// Finishes the oldest file, waiting for it when `wait`; false when it is not
// closed yet or it failed.
static bool finishOldest(ParallelFiles* p, bool wait) {
    FileRecord* record = recordAt(p, p->oldest);
    if (!wait && !osAtomicLoad(&record->done)) return false;
    waitFor(p, record);
    if (!finishRecord(p, record)) return false;
    p->oldest++;
    return true;
}

bool finishClosedFiles(ParallelFiles* p) {
    while (!p->failed && p->oldest != p->next && finishOldest(p, false)) {
    }
    return !p->failed;
}

static bool finishAll(ParallelFiles* p) {
    while (!p->failed && p->oldest != p->next) finishOldest(p, true);
    return !p->failed;
}

// A failure of a file before it comes first.
bool failParallelEntry(ParallelFiles* p, const UnpackFailure* failure) {
    p->current = nullptr;
    if (!finishAll(p)) return false;
    return fail(p, failure->result, failure->systemError, failure->path);
}

bool beginParallelEntry(ParallelFiles* p, uint64_t size, uint32_t storedCrc, uint8_t verdict) {
    p->current = nullptr;
    // An empty file is finished as it is begun, a replacement renamed at
    // once: only after every file before it.
    if (size == 0 && !finishAll(p)) return false;
    while (p->next - p->oldest == FILES_IN_FLIGHT) {
        if (!finishOldest(p, true)) return false;
    }
    UnpackContext* u = p->unpacking;
    EntryWork work;
    UnpackFailure failure;
    if (!beginEntryFile(u, &work, size, storedCrc, verdict, &failure)) return failParallelEntry(p, &failure);
    if (work.file == OS_INVALID_FILE) return true;  // intact, or empty and done
    FileRecord* record = recordAt(p, p->next);
    // Both are the unpacking's WidePaths: copied whole, they always fit.
    memcpy(record->target, u->target, sizeof record->target);
    if (work.replacing) memcpy(record->replacement, u->replacement, sizeof record->replacement);
    record->file = work.file;
    record->size = size;
    record->posted = record->written = 0;
    record->writer = p->next % p->writerCount;
    record->done = 0;
    record->foldersMade = u->madeFolders.count;
    record->replacing = work.replacing;
    record->writeFailed = false;
    record->systemError = 0;
    p->next++;
    p->current = record;
    return true;
}

void writeParallelChunk(ParallelFiles* p, const uint8_t* data, uint32_t size, uint32_t* references,
                        OsSemaphore released) {
    FileRecord* current = p->current;
    if (current == nullptr) return;
    osAtomicIncrement(references);
    current->posted += size;
    post(&p->writers[current->writer], {JOB_WRITE, size, current, data, references, released});
}

// After a failure of the oldest file, the files after it are undone: the
// serial unpacking would not have begun them. Each was created new where
// nothing stood, or is a replacement not yet renamed; the folders made for
// them were made new too, and are removed last first.
static void undoAfterOldest(ParallelFiles* p) {
    osAtomicIncrement(&p->abandoned);
    ConfinedFolders* folders = unpackFolders(p->unpacking);
    const DirectoryCache* made = &p->unpacking->madeFolders;
    int32_t keptFolders = recordAt(p, p->oldest)->foldersMade;
    for (uint32_t sequence = p->oldest + 1; sequence != p->next; sequence++) {
        FileRecord* record = recordAt(p, sequence);
        waitFor(p, record);
        confinedDeleteFile(folders, record->replacing ? record->replacement : record->target);
    }
    for (int32_t i = made->count - 1; i >= keptFolders; i--) {
        const char16_t* folder = made->entries[i];
        if (liesBelowRoot(folders, folder)) {
            confinedRemoveFolder(folders, folder);
        } else {
            osRemoveEmptyDirectory(folder);
        }
    }
    p->oldest = p->next;
}

bool endParallelEntries(ParallelFiles* p, UnpackResult ending, UnpackFailure* failure) {
    // A file whose data stopped short (the payload's damage, or the caller
    // stopped after a failure) is closed as it is.
    FileRecord* current = p->current;
    if (current != nullptr && current->posted < current->size) {
        post(&p->writers[current->writer], {JOB_CLOSE, 0, current, nullptr, nullptr, nullptr});
    }
    p->current = nullptr;
    if (!finishAll(p) && p->oldest != p->next) undoAfterOldest(p);
    stopWriters(p);
    if (p->failed) *failure = p->firstFailure;
    else if (ending != UNPACK_DONE) *failure = {ending, 0, nullptr};
    return !p->failed && ending == UNPACK_DONE;
}
