#include "build_record.h"

#include "../paths/wide_string.h"
#include "../payload/entry_index.h"
#include "../payload/own_folders.h"
#include "../payload/unpack_lock.h"
#include "own_resource.h"

bool readApplicationIdentity(ApplicationIdentity* identity) {
    uint64_t length = 0;
    const uint8_t* data = findOwnResource(APPLICATION_RESOURCE_ID, &length);
    return parseApplicationResource(data, length, identity);
}

// A removal that holds the mark holds the folder's unpack lock too: waiting
// for the lock is waiting for the removal, which gives way to the announced
// start between two files. A mark held alone while the lock is free is
// another program's. A lock that cannot be made at all is nothing to block
// on: the wait then sleeps as for another program's mark, never spins.
static bool waitForRemoval(const char16_t* unpackDirectory, uint32_t* waitedAlone) {
    OsNamedLock free = tryLockUnpackDirectory(unpackDirectory);
    if (free == nullptr) {
        OsNamedLock waited = lockUnpackDirectory(unpackDirectory);
        unlockUnpackDirectory(waited);
        if (waited != nullptr) return true;
    }
    unlockUnpackDirectory(free);
    const uint32_t pause = 20;
    osSleep(pause);
    *waitedAlone += pause;
    return *waitedAlone < MARK_WAIT_MILLISECONDS;
}

MarkOutcome holdInUseMark(BuildRecord* b, const char16_t* unpackDirectory) {
    b->inUseMark = OS_INVALID_FILE;
    if (!joinPath(b->markPath, unpackDirectory, IN_USE_FILE_NAME)) return MARK_PATH_TOO_LONG;
    // A removal finishing an empty folder may take it away again between
    // its making and the mark's opening: a few tries.
    uint32_t foldersMade = 0, waitedAlone = 0;
    MarkOutcome outcome = MARK_NOT_MADE;
    OsNamedMark waiting = nullptr;
    for (;;) {
        // Held shared beside every other start of the build, and inherited by the
        // child and what it starts; a removal takes it exclusive.
        uint32_t result = osLockFile(b->markPath, OS_LOCK_SHARED, true, &b->inUseMark);
        if (result == OS_LOCK_HELD) {
            outcome = MARK_HELD;
            break;
        }
        if (result == OS_LOCK_BUSY) {
            if (waiting == nullptr) waiting = announceWaitingFor(unpackDirectory);
            if (!waitForRemoval(unpackDirectory, &waitedAlone)) {
                outcome = MARK_HELD_ELSEWHERE;
                break;
            }
            foldersMade = 0;  // the removal that held it may have taken the folder away
            continue;
        }
        // The folder is missing (a first start, or a removal just ended), or
        // the mark cannot be made at all.
        if (foldersMade == 3) break;
        if (!copyBounded(b->folder, unpackDirectory, WIDE_PATH_CAPACITY)) break;  // shorter than markPath: never
        createFoldersOnPath(b->folder);  // without the unpacking's directory cache: a removal may have taken it
        foldersMade++;
    }
    endWaiting(waiting);
    return outcome;
}

void releaseInUseMark(BuildRecord* b) {
    if (b->inUseMark != OS_INVALID_FILE) osCloseFile(b->inUseMark);
    b->inUseMark = OS_INVALID_FILE;
}

static void flushRecord(RecordWriter* writer) {
    if (!writer->failed && writer->used > 0) writer->failed = !osWriteFile(writer->file, writer->buffer, writer->used);
    writer->used = 0;
}

static void writeRecordLine(RecordWriter* writer, const char16_t* line) {
    size_t units = wideLength(line) + 2;
    if (writer->used + 2 * units > RECORD_BUFFER_SIZE) flushRecord(writer);
    for (const char16_t* unit = line;; unit++) {
        char16_t value = *unit != 0 ? *unit : u'\r';
        writer->buffer[writer->used++] = (uint8_t)value;
        writer->buffer[writer->used++] = (uint8_t)(value >> 8);
        if (*unit == 0) break;
    }
    writer->buffer[writer->used++] = u'\n';
    writer->buffer[writer->used++] = 0;
}

// A name with a line break or another control unit could not be read back
// as itself: such a payload (which no packer of ours makes) gets no record.
static bool fitsOnALine(const char16_t* name) {
    for (; *name != 0; name++) {
        if (*name < 32) return false;
    }
    return true;
}

// The names of the index bound to the payload, each able to stand on a
// line; false when the build keeps no record.
static bool recordableIndex(BuildRecord* b, const uint8_t* indexData, uint64_t indexLength, const uint8_t* payload,
                            uint64_t payloadLength, EntryIndex* index) {
    if (indexData == nullptr || parseEntryIndex(indexData, indexLength, index) != ENTRY_INDEX_OK ||
        !isEntryIndexBound(index, payload, payloadLength)) {
        return false;
    }
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    while (readIndexEntry(index, &offset, &b->entry)) {
        if (!fitsOnALine(b->entry.name)) return false;
    }
    return true;
}

// RECORD_UNFINISHED once written, RECORD_NONE when it could not be.
static RecordState writeRecord(BuildRecord* b, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                               const EntryIndex* index) {
    char16_t *temporary = b->temporary, *record = b->record;
    if (!joinPath(temporary, unpackDirectory, RECORD_TEMPORARY_NAME) ||
        !joinPath(record, unpackDirectory, RECORD_FILE_NAME)) {
        return RECORD_PATH_TOO_LONG;
    }
    RecordWriter* writer = &b->writer;
    // A temporary left by a start killed while writing it goes first.
    OsError error = OS_ERROR_NONE;
    osDeleteFileNoFollow(temporary);
    writer->file = osCreateNewFile(temporary, &error);
    if (writer->file == OS_INVALID_FILE) return RECORD_NONE;
    writer->used = 0;
    writer->failed = false;
    char16_t buildId[BUILD_ID_UNITS + 1];
    formatBuildId(identity->buildId, buildId);
    writeRecordLine(writer, RECORD_FIRST_LINE);
    writeRecordLine(writer, identity->name);
    writeRecordLine(writer, buildId);
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    while (readIndexEntry(index, &offset, &b->entry)) writeRecordLine(writer, b->entry.name);
    flushRecord(writer);
    osCloseFile(writer->file);
    if (!writer->failed && osReplaceFile(temporary, record)) return RECORD_UNFINISHED;
    osDeleteFileNoFollow(temporary);
    return RECORD_NONE;
}

// Made where nothing stands. Whatever stands there already (a mark a killed
// start left, a link, a FIFO) is replaced by an empty file renamed over it,
// never written through: the start that finishes must be able to delete it,
// or the build would stay unfinished for good.
static bool placeUnfinishedMark(BuildRecord* b, const char16_t* unpackDirectory, const char16_t* unfinished) {
    char16_t* temporary = b->temporary;
    OsError error = OS_ERROR_NONE;
    OsFile mark = osCreateNewFile(unfinished, &error);
    if (mark == OS_INVALID_FILE && error == OS_ERROR_EXISTS &&
        joinPath(temporary, unpackDirectory, RECORD_TEMPORARY_NAME)) {
        osDeleteFileNoFollow(temporary);
        mark = osCreateNewFile(temporary, &error);
        if (mark == OS_INVALID_FILE) return false;
        osCloseFile(mark);
        if (osReplaceFile(temporary, unfinished)) return true;
        osDeleteFileNoFollow(temporary);
        return false;
    }
    if (mark != OS_INVALID_FILE) osCloseFile(mark);
    return mark != OS_INVALID_FILE;
}

RecordState recordStateOf(RecordLookup* lookup, const char16_t* folder, const char16_t* applicationName,
                          const char16_t* buildId, int64_t* started) {
    char16_t* path = lookup->path;
    if (!joinPath(path, folder, RECORD_FILE_NAME)) return RECORD_PATH_TOO_LONG;
    if (started != nullptr && !osLastWriteTime(path, started)) return RECORD_NONE;
    if (!openRecordOf(&lookup->reader, path, applicationName, buildId)) return RECORD_NONE;
    closeRecord(&lookup->reader);
    if (!joinPath(path, folder, UNFINISHED_FILE_NAME)) return RECORD_PATH_TOO_LONG;
    return osPathKind(path) == OS_PATH_MISSING ? RECORD_FINISHED : RECORD_UNFINISHED;
}

RecordState beginBuildRecord(BuildRecord* b, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                             const uint8_t* indexData, uint64_t indexLength, const uint8_t* payload,
                             uint64_t payloadLength) {
    EntryIndex index;
    if (!recordableIndex(b, indexData, indexLength, payload, payloadLength, &index)) return RECORD_NONE;
    char16_t buildId[BUILD_ID_UNITS + 1];
    formatBuildId(identity->buildId, buildId);
    // Starts of this folder take turns, so two never share the temporary
    // name, and one that finished meanwhile is seen. Without the lock
    // nothing is written: the unpacking, which needs it too, ends the start.
    OsNamedLock lock = lockUnpackDirectory(unpackDirectory);
    if (lock == nullptr) return RECORD_NONE;
    RecordState state = recordStateOf(&b->lookup, unpackDirectory, identity->name, buildId);
    char16_t* unfinished = b->unfinished;
    if (state != RECORD_FINISHED && state != RECORD_PATH_TOO_LONG &&
        !joinPath(unfinished, unpackDirectory, UNFINISHED_FILE_NAME)) {
        state = RECORD_PATH_TOO_LONG;
    }
    if (state == RECORD_NONE || state == RECORD_UNFINISHED) {
        // Without its unfinished mark a folder whose files are not all
        // written must not get the record that calls it finished.
        bool marked = placeUnfinishedMark(b, unpackDirectory, unfinished);
        state = marked ? writeRecord(b, unpackDirectory, identity, &index) : RECORD_NONE;
    }
    unlockUnpackDirectory(lock);
    return state;
}

bool finishBuildRecord(BuildRecord* b, const char16_t* unpackDirectory, RecordState state) {
    char16_t* path = b->lookup.path;
    if (state == RECORD_FINISHED) {
        if (!joinPath(path, unpackDirectory, RECORD_FILE_NAME)) return false;
        osTouchFile(path);
    } else if (state == RECORD_UNFINISHED) {
        if (!joinPath(path, unpackDirectory, UNFINISHED_FILE_NAME)) return false;
        OsNamedLock lock = lockUnpackDirectory(unpackDirectory);
        if (lock != nullptr) osDeleteFileNoFollow(path);  // else it stays unfinished: the next start completes it
        unlockUnpackDirectory(lock);
    }
    return true;
}

static bool startReading(RecordReader* reader, OsFile file) {
    reader->file = file;
    reader->position = reader->filled = 0;
    reader->damaged = false;
    return reader->file != OS_INVALID_FILE;
}

bool openRecord(RecordReader* reader, const char16_t* path) {
    uint64_t size = 0;
    return startReading(reader, osOpenFileForReading(path, &size));
}

static bool nextUnit(RecordReader* reader, char16_t* unit) {
    if (reader->position + 2 > reader->filled) {
        // Whole units only: the buffer is refilled after the last even byte.
        uint32_t left = reader->filled - reader->position;
        for (uint32_t i = 0; i < left; i++) reader->buffer[i] = reader->buffer[reader->position + i];
        int64_t got = osReadFile(reader->file, reader->buffer + left, RECORD_BUFFER_SIZE - left);
        if (got <= 0) return false;
        reader->position = 0;
        reader->filled = left + (uint32_t)got;
        if (reader->filled < 2) return false;
    }
    *unit = (char16_t)(reader->buffer[reader->position] | reader->buffer[reader->position + 1] << 8);
    reader->position += 2;
    return true;
}

bool readRecordLine(RecordReader* reader, char16_t* line, uint32_t capacity) {
    uint32_t length = 0;
    char16_t unit;
    bool any = false;
    while (nextUnit(reader, &unit)) {
        any = true;
        if (unit == u'\r') {
            line[length] = 0;
            if (nextUnit(reader, &unit) && unit == u'\n') return true;
            break;
        }
        if (length + 1 >= capacity) break;
        line[length++] = unit;
    }
    reader->damaged = reader->damaged || any || (reader->filled - reader->position) % 2 != 0;
    return false;
}

void closeRecord(RecordReader* reader) {
    if (reader->file != OS_INVALID_FILE) osCloseFile(reader->file);
    reader->file = OS_INVALID_FILE;
}

// The first three lines of an open record: the format, the name, the build.
static bool checkRecordHead(RecordReader* reader, const char16_t* applicationName, const char16_t* buildId) {
    char16_t* line = reader->head;
    bool matches = readRecordLine(reader, line, PAYLOAD_NAME_CAPACITY) && wideEqual(line, RECORD_FIRST_LINE) &&
                   readRecordLine(reader, line, PAYLOAD_NAME_CAPACITY) && wideEqual(line, applicationName) &&
                   readRecordLine(reader, line, PAYLOAD_NAME_CAPACITY) && wideEqual(line, buildId);
    if (!matches) closeRecord(reader);
    return matches;
}

bool openRecordOf(RecordReader* reader, const char16_t* path, const char16_t* applicationName,
                  const char16_t* buildId) {
    return openRecord(reader, path) && checkRecordHead(reader, applicationName, buildId);
}

bool openRecordOfAt(RecordReader* reader, OsFolderHandle folder, const char16_t* applicationName,
                    const char16_t* buildId) {
    uint64_t size = 0;
    return startReading(reader, osOpenFileForReadingAt(folder, RECORD_FILE_NAME, &size)) &&
           checkRecordHead(reader, applicationName, buildId);
}
