#include "unpack.h"

#include <zlib.h>

#include "../launcher/messages.h"
#include "../os/os.h"
#include "../paths/path_template.h"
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
static uint32_t crcOfBytes(const uint8_t* data, uint64_t size) {
    uLong crc = crc32(0, nullptr, 0);
    while (size > 0) {
        uInt piece = size > 0x40000000u ? 0x40000000u : (uInt)size;
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return (uint32_t)crc;
}

bool isFileIntact(const char16_t* path, uint64_t size, uint32_t storedCrc) {
    OsFileView view;
    if (!osMapFileForReading(path, &view)) return false;
    bool intact = view.size == size && crcAsStored(crcOfBytes(view.data, view.size)) == crcAsStored(storedCrc);
    osUnmapFile(&view);
    return intact;
}

// A heap copy that cannot be made is simply not cached: the directory is
// still present, and a later file in it costs one more create call.
static void rememberDirectory(const char16_t* directory) {
    if (directoryCache.count >= DIRECTORY_CACHE_CAPACITY) return;
    char16_t* copy = wideDuplicate(directory);
    if (copy != nullptr) directoryCache.entries[directoryCache.count++] = copy;
}

bool createDirectoryCached(const char16_t* directory) {
    if (directoryCache.count == 0) {
        WidePath home;
        if (!expandPathTemplate(home, u"{HOME}", WIDE_PATH_CAPACITY)) {
            reportSpecExpansionFailure(u"{HOME}");
        }
        rememberDirectory(home);
    }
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
void createContainingDirectories(const char16_t* path) {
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
}

static uint64_t readLittleEndian(unsigned bytes) {
    uint8_t raw[8];
    readPayload(raw, bytes);
    uint64_t value = 0;
    for (unsigned i = bytes; i > 0; i--) value = (value << 8) | raw[i - 1];
    return value;
}

// Names longer than the buffer are a payload no writer of ours makes; they
// are reported like any other undecodable payload.
static void readEntryName() {
    for (size_t i = 0;; i++) {
        if (i == PAYLOAD_NAME_CAPACITY) failWithMessage(MESSAGE_DECODE_FAILED);
        entryName[i] = (char16_t)readLittleEndian(2);
        if (entryName[i] == 0) return;
    }
}

void unpackPayload() {
    for (;;) {
        readEntryName();
        if (entryName[0] == 0) return;
        if (!isUnpackableName(entryName)) failWithMessage(MESSAGE_DECODE_FAILED);
        copyBounded(targetPath, unpackDirectory, WIDE_PATH_CAPACITY);
        appendUnit(targetPath, u'\\', WIDE_PATH_CAPACITY);
        appendBounded(targetPath, entryName, WIDE_PATH_CAPACITY);
        if (childProgramPath[0] == 0) {
            copyBounded(childProgramPath, targetPath, CHILD_PROGRAM_PATH_CAPACITY);
        }
        uint64_t remaining = readLittleEndian(8);
        uint32_t storedCrc = (uint32_t)readLittleEndian(4);

        OsFile file = OS_INVALID_FILE;
        if (!isFileIntact(targetPath, remaining, storedCrc)) {
            createContainingDirectories(targetPath);
            file = osOpenFileForWriting(targetPath);
            if (file == OS_INVALID_FILE) failToOpenForWriting(targetPath);
        }
        while (remaining > 0) {
            uint32_t size = remaining < PAYLOAD_DATA_CHUNK ? (uint32_t)remaining : PAYLOAD_DATA_CHUNK;
            readPayload(chunk, size);
            if (file != OS_INVALID_FILE && !osWriteFile(file, chunk, size)) {
                failWithSystemError(MESSAGE_WRITE_FAILED, (int32_t)osLastError());
            }
            remaining -= size;
        }
        if (file != OS_INVALID_FILE) osCloseFile(file);
    }
}
