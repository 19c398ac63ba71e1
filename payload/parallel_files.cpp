#include "parallel_files.h"

#include "../os/os.h"
#include "payload_format.h"

// A file in flight: the calling thread fills it before its creation is
// posted and reads the writer's part once `done` is set.
struct FileRecord {
    char16_t name[PAYLOAD_NAME_CAPACITY];
    WidePath temporary;    // writer: the file's path until it is named
    OsFile file;           // writer
    uint64_t size;
    uint64_t posted;       // calling thread: bytes handed to the writer
    uint64_t written;      // writer: bytes taken, written or not
    uint32_t writer;
    uint32_t done;         // writer, atomically: the file is closed
    bool created;          // the temporary file exists
    bool writeFailed;      // writer
    int32_t systemError;   // writer: why the write failed
};

enum JobKind : uint32_t { JOB_CREATE, JOB_WRITE, JOB_CLOSE, JOB_QUIT };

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
static bool madeUnpackDirectory;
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
        case JOB_CREATE:
            if (!osAtomicLoad(&abandoned)) record->file = createTemporaryFile(record->temporary);
            record->created = record->file != OS_INVALID_FILE;
            if (record->size == 0) closeRecord(record);
            break;
        case JOB_WRITE:
            if (record->file != OS_INVALID_FILE && !record->writeFailed && !osAtomicLoad(&abandoned) &&
                !osWriteFile(record->file, job.data, job.size)) {
                record->writeFailed = true;
                record->systemError = (int32_t)osLastError();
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
    madeUnpackDirectory = false;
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

// ---- Naming, on the calling thread, in payload order ----------------------------

static void targetOf(const char16_t* name, char16_t* path) {
    copyBounded(path, unpackDirectory, WIDE_PATH_CAPACITY);
    appendUnit(path, u'\\', WIDE_PATH_CAPACITY);
    appendBounded(path, name, WIDE_PATH_CAPACITY);
}

static bool fail(UnpackResult result, int32_t systemError, const char16_t* path) {
    if (path != nullptr) copyBounded(failedPath, path, WIDE_PATH_CAPACITY);
    firstFailure = {result, systemError, path != nullptr ? failedPath : nullptr};
    failed = true;
    return false;
}

// The serial unpacking's steps for the name, done now that every entry
// before it has succeeded: the folders, then the file under its name. A
// file cut short (a failed write, the payload's damage) stays under its name
// only where nothing stood, as the serial unpacking leaves a new file it
// could not finish; a replacement cut short is removed.
static bool nameRecord(FileRecord* record) {
    WidePath target;
    targetOf(record->name, target);
    if (!createContainingDirectories(target)) return fail(UNPACK_HOME_UNEXPANDED, 0, nullptr);
    if (!record->created || !hasPlainFolders(target)) return fail(UNPACK_OPEN_FAILED, 0, target);
    bool complete = !record->writeFailed && record->written == record->size;
    if (complete) {
        if (!osReplaceFile(record->temporary, target)) return fail(UNPACK_OPEN_FAILED, 0, target);
        record->created = false;
        return true;
    }
    OsPathKind kind = osPathKind(target);
    if (kind == OS_PATH_FOLDER) return fail(UNPACK_OPEN_FAILED, 0, target);
    if (kind != OS_PATH_MISSING || !osReplaceFile(record->temporary, target)) osDeleteFile(record->temporary);
    record->created = false;
    if (record->writeFailed) return fail(UNPACK_WRITE_FAILED, record->systemError, target);
    return true;  // cut short by the payload's damage, which the caller reports
}

static FileRecord* recordAt(uint32_t sequence) { return &records[sequence % FILES_IN_FLIGHT]; }

// Names the oldest file, waiting for it when `wait`; false when it is not
// finished or its naming failed.
static bool nameOldest(bool wait) {
    FileRecord* record = recordAt(oldest);
    while (!osAtomicLoad(&record->done)) {
        if (!wait) return false;
        osWaitSemaphore(finished);
    }
    if (!nameRecord(record)) return false;
    oldest++;
    return true;
}

bool nameFinishedEntries() {
    while (!failed && oldest != next && nameOldest(false)) {
    }
    return !failed;
}

bool beginParallelEntry(const char16_t* name, uint64_t size, uint32_t storedCrc, uint8_t verdict) {
    current = nullptr;
    WidePath target;
    targetOf(name, target);
    // Only the main program, the first entry, can fail here: nothing is in flight.
    UnpackFailure refused;
    if (!judgeChildProgram(target, &refused)) return fail(refused.result, refused.systemError, refused.path);
    bool intact = verdict == VERDICT_UNKNOWN ? hasPlainFolders(target) && isFileIntact(target, size, storedCrc)
                                             : verdict == VERDICT_INTACT;
    if (intact) return true;
    // The first file to write makes the unpack directory, where the temporary
    // files go, as the serial unpacking would for it: every entry before it
    // was intact, so nothing is in flight.
    if (!madeUnpackDirectory) {
        if (!createContainingDirectories(target)) return fail(UNPACK_HOME_UNEXPANDED, 0, nullptr);
        madeUnpackDirectory = true;
    }
    while (next - oldest == FILES_IN_FLIGHT) {
        if (!nameOldest(true)) return false;
    }
    FileRecord* record = recordAt(next);
    copyBounded(record->name, name, PAYLOAD_NAME_CAPACITY);
    record->file = OS_INVALID_FILE;
    record->size = size;
    record->posted = record->written = 0;
    record->writer = next % writerCount;
    record->done = 0;
    record->created = record->writeFailed = false;
    record->systemError = 0;
    next++;
    post(&writers[record->writer], {JOB_CREATE, 0, record, nullptr, nullptr, nullptr});
    current = size > 0 ? record : nullptr;
    return true;
}

void writeParallelChunk(const uint8_t* data, uint32_t size, uint32_t* references, OsSemaphore released) {
    if (current == nullptr) return;
    osAtomicIncrement(references);
    current->posted += size;
    post(&writers[current->writer], {JOB_WRITE, size, current, data, references, released});
}

bool endParallelEntries(UnpackResult ending, UnpackFailure* failure) {
    // A file whose data stopped short (the payload's damage, or the caller
    // stopped after a failure) is closed as it is.
    if (current != nullptr && current->posted < current->size) post(&writers[current->writer], {JOB_CLOSE, 0, current, nullptr, nullptr, nullptr});
    current = nullptr;
    while (!failed && oldest != next) nameOldest(true);
    if (failed) {
        osAtomicIncrement(&abandoned);
        for (; oldest != next; oldest++) {
            FileRecord* record = recordAt(oldest);
            while (!osAtomicLoad(&record->done)) osWaitSemaphore(finished);
            if (record->created) osDeleteFile(record->temporary);
        }
    }
    stopWriters();
    if (failed) *failure = firstFailure;
    else if (ending != UNPACK_DONE) *failure = {ending, 0, nullptr};
    return !failed && ending == UNPACK_DONE;
}
