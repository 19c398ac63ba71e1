#include "unpack.h"

#include <zlib.h>

#include "../launcher/messages.h"
#include "../launcher/os.h"
#include "../paths/path_template.h"
#include "payload_format.h"
#include "payload_stream.h"

WidePath unpackDirectory;
char16_t childProgramPath[CHILD_PROGRAM_PATH_CAPACITY];

static char16_t entryName[PAYLOAD_NAME_CAPACITY];
static WidePath targetPath;
static uint8_t chunk[PAYLOAD_DATA_CHUNK];
DirectoryCache directoryCache;

uint32_t fileCrc32(const char16_t* path) {
    OsFileView view;
    if (!osMapFileForReading(path, &view)) return 0;
    uint32_t crc = (uint32_t)crc32(0, view.data, view.size);
    osUnmapFile(&view);
    return crc == 0 ? 1 : crc;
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

// A name must stay below the unpack directory: no drive, no stream or device
// colon, no root, and no component that climbs. Windows treats "/" as a
// separator and drops trailing dots and spaces from a component, so ".. " or
// "a/../.." would climb as well.
bool isContainedName(const char16_t* name) {
    if (name[0] == u'\\' || name[0] == u'/') return false;
    const char16_t* component = name;
    for (const char16_t* unit = name;; unit++) {
        if (*unit == u':') return false;
        if (*unit == u'\\' || *unit == u'/' || *unit == 0) {
            size_t length = (size_t)(unit - component);
            size_t dots = 0;
            bool onlyDotsAndSpaces = length > 0;
            for (size_t i = 0; i < length; i++) {
                if (component[i] == u'.') dots++;
                else if (component[i] != u' ') onlyDotsAndSpaces = false;
            }
            if (onlyDotsAndSpaces && dots >= 2) return false;
            if (*unit == 0) return true;
            component = unit + 1;
        }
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
        if (!isContainedName(entryName)) failWithMessage(MESSAGE_DECODE_FAILED);
        copyBounded(targetPath, unpackDirectory, WIDE_PATH_CAPACITY);
        appendUnit(targetPath, u'\\', WIDE_PATH_CAPACITY);
        appendBounded(targetPath, entryName, WIDE_PATH_CAPACITY);
        if (childProgramPath[0] == 0) {
            copyBounded(childProgramPath, targetPath, CHILD_PROGRAM_PATH_CAPACITY);
        }
        uint64_t remaining = readLittleEndian(8);
        uint32_t storedCrc = (uint32_t)readLittleEndian(4);

        // A stored 0 (data whose CRC-32 is 0, such as an empty file) would
        // equal the check value of a missing file and leave it missing. It
        // is compared as 1, the check value of a present file with CRC-32 0,
        // so a missing or empty-where-data-belongs file is always written.
        uint32_t expected = storedCrc == 0 ? 1 : storedCrc;
        OsFile file = OS_INVALID_FILE;
        if (fileCrc32(targetPath) != expected) {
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
