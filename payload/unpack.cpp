#include "unpack.h"

#include <zlib.h>

#include "../os/os.h"
#include "../paths/path_template.h"
#include "entry_layout.h"
#include "entry_name.h"
#include "payload_format.h"
#include "payload_stream.h"

WidePath unpackDirectory;
char16_t childProgramPath[CHILD_PROGRAM_PATH_CAPACITY];

static char16_t entryName[PAYLOAD_NAME_CAPACITY];
static WidePath targetPath;
static uint8_t chunk[PAYLOAD_DATA_CHUNK];
DirectoryCache directoryCache;

uint32_t crcAsStored(uint32_t crc) { return crc == 0 ? 1 : crc; }

// The CRC-32 of any length: zlib takes at most 4 GiB - 1 bytes a call.
static uint32_t crcOfBytes(uint32_t crc, const uint8_t* data, uint64_t size) {
    while (size > 0) {
        uInt piece = size > 0x40000000u ? 0x40000000u : (uInt)size;
        crc = (uint32_t)crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return crc;
}

bool isFileIntact(const char16_t* path, uint64_t size, uint32_t storedCrc) {
    OsFileView view;
    if (!osMapFileForReading(path, &view)) return false;
    bool intact = view.size == size && crcAsStored(crcOfBytes(0, view.data, view.size)) == crcAsStored(storedCrc);
    osUnmapFile(&view);
    return intact;
}

bool isFileIntactRead(const char16_t* path, uint64_t size, uint32_t storedCrc, uint8_t* buffer, uint32_t bufferSize) {
    uint64_t actual = 0;
    OsFile file = osOpenFileForReading(path, &actual);
    if (file == OS_INVALID_FILE) return false;
    uint32_t crc = 0;
    uint64_t done = 0;
    bool readable = true;
    while (actual == size && done < size) {
        int64_t got = osReadFile(file, buffer, bufferSize);
        if (got <= 0) {
            readable = false;  // an error, or a file that shrank meanwhile
            break;
        }
        crc = crcOfBytes(crc, buffer, (uint64_t)got);
        done += (uint64_t)got;
    }
    osCloseFile(file);
    return readable && actual == size && done == size && crcAsStored(crc) == crcAsStored(storedCrc);
}

// A heap copy that cannot be made is simply not cached: the directory is
// still present, and a later file in it costs one more create call.
static void rememberDirectory(const char16_t* directory) {
    if (directoryCache.count >= DIRECTORY_CACHE_CAPACITY) return;
    char16_t* copy = wideDuplicate(directory);
    if (copy != nullptr) directoryCache.entries[directoryCache.count++] = copy;
}

// The profile folder is the cache's first element, added when the first
// directory is needed.
static bool seedDirectoryCache() {
    if (directoryCache.count > 0) return true;
    WidePath home;
    if (!expandPathTemplate(home, u"{HOME}", WIDE_PATH_CAPACITY)) return false;
    rememberDirectory(home);
    return true;
}

bool createDirectoryCached(const char16_t* directory) {
    for (int32_t i = 0; i < directoryCache.count; i++) {
        if (wideEqual(directory, directoryCache.entries[i])) return true;
    }
    if (directory[0] != 0 && directory[1] == u':' && directory[2] == 0) return true;
    uint32_t error = osCreateDirectory(directory);
    if (error != 0 && error != OS_ERROR_ALREADY_EXISTS) return false;
    rememberDirectory(directory);
    return true;
}

static size_t lastInnerBackslash(const char16_t* path) {
    for (size_t i = wideLength(path); i > 1; i--) {
        if (path[i - 1] == u'\\') return i - 1;
    }
    return 0;  // none beyond the first unit
}

// Climbs from the deepest containing directory until one is present, then
// creates the missing ones on the way back down. A loop rather than recursion:
// a path of 4,095 units may hold over 2,000 levels, and a frame per level with
// its own path buffer would not fit on the stack.
bool createContainingDirectories(const char16_t* path) {
    if (!seedDirectoryCache()) return false;
    WidePath current;
    copyBounded(current, path, WIDE_PATH_CAPACITY);
    size_t missing = 0;
    bool presentAbove = false;
    for (;;) {
        size_t cut = lastInnerBackslash(current);
        if (cut == 0) break;
        current[cut] = 0;
        if (createDirectoryCached(current)) {
            presentAbove = true;
            break;
        }
        missing++;
    }
    // Going down: the first level is either the one just found present
    // (step past its cut) or the topmost one, which is simply tried again.
    for (size_t level = 0; level < missing; level++) {
        if (level > 0 || presentAbove) current[wideLength(current)] = u'\\';
        createDirectoryCached(current);
    }
    return true;
}

uint8_t verdictFor(const IndexVerdicts* verdicts, uint32_t position, const char16_t* name, uint64_t size,
                   uint32_t storedCrc) {
    if (verdicts == nullptr || position >= verdicts->index->entryCount) return VERDICT_UNKNOWN;
    static IndexEntry record;  // read on the unpacking thread only
    uint64_t offset = verdicts->offsets[position];
    if (!readIndexEntry(verdicts->index, &offset, &record)) return VERDICT_UNKNOWN;
    if (record.size != size || record.storedCrc != storedCrc || !wideEqual(record.name, name)) return VERDICT_UNKNOWN;
    return verdicts->verdicts[position];
}

void beginEntryName(const char16_t* name) {
    copyBounded(targetPath, unpackDirectory, WIDE_PATH_CAPACITY);
    appendUnit(targetPath, u'\\', WIDE_PATH_CAPACITY);
    appendBounded(targetPath, name, WIDE_PATH_CAPACITY);
    if (childProgramPath[0] == 0) copyBounded(childProgramPath, targetPath, CHILD_PROGRAM_PATH_CAPACITY);
}

// A verdict made before decoding stands in for the check; without one the
// file is checked here, as it always was.
bool beginEntryFile(EntryWork* work, uint64_t size, uint32_t storedCrc, uint8_t verdict, UnpackFailure* failure) {
    work->file = OS_INVALID_FILE;
    work->remaining = size;
    bool intact = verdict == VERDICT_UNKNOWN ? isFileIntact(targetPath, size, storedCrc) : verdict == VERDICT_INTACT;
    if (intact) return true;
    if (!createContainingDirectories(targetPath)) {
        *failure = {UNPACK_HOME_UNEXPANDED, 0, nullptr};
        return false;
    }
    work->file = osOpenFileForWriting(targetPath);
    if (work->file == OS_INVALID_FILE) {
        *failure = {UNPACK_OPEN_FAILED, 0, targetPath};
        return false;
    }
    if (size == 0) osCloseFile(work->file);
    return true;
}

// The file is closed after its last chunk. A failed write leaves it open, as
// the launcher ends right after.
bool writeEntryChunk(EntryWork* work, const uint8_t* data, uint32_t size, UnpackFailure* failure) {
    work->remaining -= size;
    if (work->file == OS_INVALID_FILE) return true;
    if (!osWriteFile(work->file, data, size)) {
        *failure = {UNPACK_WRITE_FAILED, (int32_t)osLastError(), targetPath};
        return false;
    }
    if (work->remaining == 0) osCloseFile(work->file);
    return true;
}

static bool readLittleEndian(unsigned bytes, uint64_t* value) {
    uint8_t raw[8];
    if (!readPayload(raw, bytes)) return false;
    *value = loadLittleEndian(raw, bytes);
    return true;
}

// Names longer than the buffer are a payload no writer of ours makes; they
// are reported like any other undecodable payload.
bool readEntryName(char16_t* name) {
    for (size_t i = 0; i < PAYLOAD_NAME_CAPACITY; i++) {
        uint64_t unit;
        if (!readLittleEndian(ENTRY_NAME_UNIT_SIZE, &unit)) return false;
        name[i] = (char16_t)unit;
        if (unit == 0) return true;
    }
    return false;
}

bool unpackPayload(UnpackFailure* failure, const IndexVerdicts* verdicts) {
    const UnpackFailure undecodable = {UNPACK_DECODE_FAILED, 0, nullptr};
    for (uint32_t position = 0;; position++) {
        if (!readEntryName(entryName)) return *failure = undecodable, false;
        if (entryName[0] == 0) return true;
        if (!isUnpackableName(entryName)) return *failure = undecodable, false;
        beginEntryName(entryName);
        uint64_t size, storedCrc;
        if (!readLittleEndian(8, &size) || !readLittleEndian(4, &storedCrc)) return *failure = undecodable, false;
        EntryWork work;
        uint8_t verdict = verdictFor(verdicts, position, entryName, size, (uint32_t)storedCrc);
        if (!beginEntryFile(&work, size, (uint32_t)storedCrc, verdict, failure)) return false;
        while (work.remaining > 0) {
            uint32_t n = work.remaining < PAYLOAD_DATA_CHUNK ? (uint32_t)work.remaining : PAYLOAD_DATA_CHUNK;
            if (!readPayload(chunk, n)) return *failure = undecodable, false;
            if (!writeEntryChunk(&work, chunk, n, failure)) return false;
        }
    }
}
