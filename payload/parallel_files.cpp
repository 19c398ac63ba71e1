#include "parallel_files.h"

#include <cstring>

#include "../os/os.h"
#include "confined_folders.h"
#include "payload_format.h"
#include "unpack_progress.h"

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
    int32_t foldersMade;   // madeFolders' count once its folders were made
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

constexpr uint32_t WRITER_JOBS = 1024;

struct Writer {
    Job jobs[WRITER_JOBS];
    uint32_t tail;  // calling thread: where the next job goes
    OsSemaphore posted, room;
    OsThread thread;
};

static Writer writers[FILE_WRITERS];
static uint32_t writerCount;
static FileRecord records[FILES_IN_FLIGHT];
static uint32_t oldest, next;   // sequence numbers of the records in flight: [oldest, next)
static FileRecord* current;     // the entry whose data comes, or null
static OsSemaphore finished;    // signalled once per file closed
static uint32_t abandoned;      // set after a failure: the writers write nothing more
static bool failed;
static UnpackFailure firstFailure;
static WidePath failedPath;

// ---- The writer threads --------------------------------------------------------

static void closeRecord(FileRecord* record) {
    if (record->file != OS_INVALID_FILE) osCloseFile(record->file);
    record->file = OS_INVALID_FILE;
    osAtomicIncrement(&record->done);
    osSignalSemaphore(finished);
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
            if (record->file != OS_INVALID_FILE && !record->writeFailed && !osAtomicLoad(&abandoned)) {
                if (osWriteFile(record->file, job.data, job.size)) {
                    noteBytesDone(job.size);
                } else {
                    record->writeFailed = true;
                    record->systemError = (int32_t)osLastError();
                }
            }
            record->written += job.size;
            if (osAtomicDecrement(job.references) == 0) osSignalSemaphore(job.released);
            if (record->written == record->size) closeRecord(record);
            break;
        case JOB_CLOSE:
            closeRecord(record);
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

static void stopWriters() {
    for (uint32_t i = 0; i < writerCount; i++) post(&writers[i], {JOB_QUIT, 0, nullptr, nullptr, nullptr, nullptr});
    for (uint32_t i = 0; i < writerCount; i++) {
        osJoinThread(writers[i].thread);
        osCloseSemaphore(writers[i].posted);
        osCloseSemaphore(writers[i].room);
    }
    writerCount = 0;
    if (finished != nullptr) osCloseSemaphore(finished);
    finished = nullptr;
}

bool startFileWriters() {
    oldest = next = 0;
    current = nullptr;
    abandoned = 0;
    failed = false;
    writerCount = 0;
    finished = osCreateSemaphore(0);
    if (finished == nullptr) return false;
    for (uint32_t i = 0; i < FILE_WRITERS; i++) {
        Writer* writer = &writers[i];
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
        writerCount++;
    }
    if (writerCount > 0) return true;
    stopWriters();
    return false;
}

// ---- In payload order, on the calling thread ------------------------------------

static bool fail(UnpackResult result, int32_t systemError, const char16_t* path) {
    if (path != nullptr && !copyBounded(failedPath, path, WIDE_PATH_CAPACITY)) {
        result = UNPACK_PATH_TOO_LONG;
        systemError = 0;
        path = nullptr;
    }
    firstFailure = {result, systemError, path != nullptr ? failedPath : nullptr};
    failed = true;
    return false;
}

// A file the serial unpacking would have finished by now: a replacement
// gets its name, a failed write is reported. A new file cut short (a failed
// write, the payload's damage) stays as the serial unpacking leaves it; a
// replacement cut short is removed.
static bool finishRecord(FileRecord* record) {
    bool complete = !record->writeFailed && record->written == record->size;
    if (record->replacing) {
        if (complete && confinedReplaceFile(unpackFolders(), record->replacement, record->target)) return true;
        confinedDeleteFile(unpackFolders(), record->replacement);
        if (complete) return fail(UNPACK_OPEN_FAILED, 0, record->target);
    }
    if (record->writeFailed) return fail(UNPACK_WRITE_FAILED, record->systemError, record->target);
    return true;  // complete, or cut short by the payload's damage, which the caller reports
}

static FileRecord* recordAt(uint32_t sequence) { return &records[sequence % FILES_IN_FLIGHT]; }

static void waitFor(FileRecord* record) {
    while (!osAtomicLoad(&record->done)) osWaitSemaphore(finished);
}

// Finishes the oldest file, waiting for it when `wait`; false when it is not
// closed yet or it failed.
static bool finishOldest(bool wait) {
    FileRecord* record = recordAt(oldest);
    if (!wait && !osAtomicLoad(&record->done)) return false;
    waitFor(record);
    if (!finishRecord(record)) return false;
    oldest++;
    return true;
}

bool finishClosedFiles() {
    while (!failed && oldest != next && finishOldest(false)) {
    }
    return !failed;
}

static bool finishAll() {
    while (!failed && oldest != next) finishOldest(true);
    return !failed;
}

// A failure of a file before it comes first.
bool failParallelEntry(const UnpackFailure* failure) {
    current = nullptr;
    if (!finishAll()) return false;
    return fail(failure->result, failure->systemError, failure->path);
}

bool beginParallelEntry(uint64_t size, uint32_t storedCrc, uint8_t verdict) {
    current = nullptr;
    // An empty file is finished as it is begun, a replacement renamed at
    // once: only after every file before it.
    if (size == 0 && !finishAll()) return false;
    while (next - oldest == FILES_IN_FLIGHT) {
        if (!finishOldest(true)) return false;
    }
    EntryWork work;
    UnpackFailure failure;
    if (!beginEntryFile(&work, size, storedCrc, verdict, &failure)) return failParallelEntry(&failure);
    if (work.file == OS_INVALID_FILE) return true;  // intact, or empty and done
    FileRecord* record = recordAt(next);
    // Both are the unpacking's WidePaths: copied whole, they always fit.
    memcpy(record->target, entryTargetPath(), sizeof record->target);
    if (work.replacing) memcpy(record->replacement, entryReplacementPath(), sizeof record->replacement);
    record->file = work.file;
    record->size = size;
    record->posted = record->written = 0;
    record->writer = next % writerCount;
    record->done = 0;
    record->foldersMade = madeFolders.count;
    record->replacing = work.replacing;
    record->writeFailed = false;
    record->systemError = 0;
    next++;
    current = record;
    return true;
}

void writeParallelChunk(const uint8_t* data, uint32_t size, uint32_t* references, OsSemaphore released) {
    if (current == nullptr) return;
    osAtomicIncrement(references);
    current->posted += size;
    post(&writers[current->writer], {JOB_WRITE, size, current, data, references, released});
}

// After a failure of the oldest file, the files after it are undone: the
// serial unpacking would not have begun them. Each was created new where
// nothing stood, or is a replacement not yet renamed; the folders made for
// them were made new too, and are removed last first.
static void undoAfterOldest() {
    osAtomicIncrement(&abandoned);
    FileRecord* failing = recordAt(oldest);
    int32_t keptFolders = failing->foldersMade;
    for (uint32_t sequence = oldest + 1; sequence != next; sequence++) {
        FileRecord* record = recordAt(sequence);
        waitFor(record);
        confinedDeleteFile(unpackFolders(), record->replacing ? record->replacement : record->target);
    }
    for (int32_t i = madeFolders.count - 1; i >= keptFolders; i--) {
        const char16_t* folder = madeFolders.entries[i];
        if (liesBelowRoot(unpackFolders(), folder)) {
            confinedRemoveFolder(unpackFolders(), folder);
        } else {
            osRemoveEmptyDirectory(folder);
        }
    }
    oldest = next;
}

bool endParallelEntries(UnpackResult ending, UnpackFailure* failure) {
    // A file whose data stopped short (the payload's damage, or the caller
    // stopped after a failure) is closed as it is.
    if (current != nullptr && current->posted < current->size) {
        post(&writers[current->writer], {JOB_CLOSE, 0, current, nullptr, nullptr, nullptr});
    }
    current = nullptr;
    if (!finishAll() && oldest != next) undoAfterOldest();
    stopWriters();
    if (failed) *failure = firstFailure;
    else if (ending != UNPACK_DONE) *failure = {ending, 0, nullptr};
    return !failed && ending == UNPACK_DONE;
}
