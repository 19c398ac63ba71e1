#include "unpack.h"

#include <cstdlib>
#include <cstring>

#include "../os/os.h"
#include "../paths/ascii_text.h"
#include "../paths/path_template.h"
#include "build_record_format.h"
#include "child_path.h"
#include "confined_folders.h"
#include "crc.h"
#include "entry_layout.h"
#include "entry_name.h"
#include "payload_format.h"
#include "payload_stream.h"
#include "unpack_progress.h"

WidePath unpackDirectory;
char16_t childProgramPath[CHILD_PROGRAM_PATH_CAPACITY];

static char16_t entryName[PAYLOAD_NAME_CAPACITY];
static WidePath targetPath;
static uint8_t chunk[PAYLOAD_DATA_CHUNK];
DirectoryCache directoryCache;
DirectoryCache plainFolderCache;
DirectoryCache madeFolders;
static WidePath lastPlainFolder;     // the folder of the latest file found below plain folders
static WidePath replacementPath;     // the new file a replaced entry is written to
static uint32_t temporaryCount;
static bool temporariesSwept;        // those of killed starts, once a run

bool isFileIntact(const char16_t* path, uint64_t size, uint32_t storedCrc) {
    OsFileView view;
    if (!osMapFileForReading(path, &view)) return false;
    bool intact = view.size == size && crcAsStored(crcOfBytes(0, view.data, (size_t)view.size)) == crcAsStored(storedCrc);
    osUnmapFile(&view);
    return intact;
}

bool holdsOnlyLauncherFiles(const char16_t* folder) {
    static char16_t inside[PAYLOAD_NAME_CAPACITY];
    OsDirectoryListing listing = osOpenDirectoryListing(folder);
    if (listing == nullptr) return false;
    bool only = true;
    OsPathKind kind;
    while (only && osNextDirectoryEntry(listing, inside, PAYLOAD_NAME_CAPACITY, &kind)) {
        only = kind == OS_PATH_FILE && isLauncherFileName(inside);
    }
    osCloseDirectoryListing(listing);
    return only;
}

// A heap copy that cannot be made is simply not cached: the directory is
// still present, and a later file in it costs one more create call.
static void remember(DirectoryCache* cache, const char16_t* directory) {
    if (cache->count >= DIRECTORY_CACHE_CAPACITY) return;
    char16_t* copy = wideDuplicate(directory);
    if (copy != nullptr) cache->entries[cache->count++] = copy;
}

static bool isCached(const DirectoryCache* cache, const char16_t* directory) {
    for (int32_t i = 0; i < cache->count; i++) {
        if (wideEqual(directory, cache->entries[i])) return true;
    }
    return false;
}

static ConfinedFolders confinedFolders;

ConfinedFolders* unpackFolders() {
    if (!wideEqual(confinedFolders.rootPath, unpackDirectory)) {
        endConfinedFolders(&confinedFolders);
        beginConfinedFolders(&confinedFolders, unpackDirectory);
    }
    return &confinedFolders;
}

void closeUnpackFolders() { endConfinedFolders(&confinedFolders); }

void forgetDirectories() {
    closeUnpackFolders();
    confinedFolders.rootPath[0] = 0;
    DirectoryCache* caches[] = {&directoryCache, &plainFolderCache, &madeFolders};
    for (DirectoryCache* cache : caches) {
        for (int32_t i = 0; i < cache->count; i++) free(cache->entries[i]);
        cache->count = 0;
    }
    lastPlainFolder[0] = 0;
    temporariesSwept = false;
}

static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Windows takes "/" as a separator too, so both end a folder here. The
// folders are looked at from the unpack directory down, each once a run; the
// unpack directory itself and what leads to it may be links (a moved profile
// folder).
bool hasPlainFolders(const char16_t* path) {
    size_t start = wideLength(unpackDirectory) + 1, end = 0;
    for (size_t i = start; path[i] != 0; i++) {
        if (isSeparator(path[i])) end = i;
    }
    if (end == 0) return true;  // a file right in the unpack directory
    WidePath folder;
    if (!copyBounded(folder, path, WIDE_PATH_CAPACITY)) return false;  // no path of the unpacking's
    folder[end] = 0;
    if (wideEqual(folder, lastPlainFolder)) return true;
    for (size_t i = start; i <= end; i++) {
        if (i < end && !isSeparator(folder[i])) continue;
        char16_t unit = folder[i];
        folder[i] = 0;
        bool plain = isCached(&plainFolderCache, folder);
        if (!plain && osPathKind(folder) == OS_PATH_FOLDER) {
            plain = true;
            remember(&plainFolderCache, folder);
        }
        folder[i] = unit;
        if (!plain) return false;
    }
    memcpy(lastPlainFolder, folder, sizeof lastPlainFolder);  // both WidePaths: it always fits
    return true;
}

// The profile folder is the cache's first element, added when the first
// directory is needed.
static UnpackResult seedDirectoryCache() {
    if (directoryCache.count > 0) return UNPACK_DONE;
    WidePath home;
    ExpansionResult expansion = expandPathTemplate(home, u"{HOME}", WIDE_PATH_CAPACITY);
    if (expansion == ExpansionResult::FAILED) return UNPACK_HOME_UNEXPANDED;
    if (expansion == ExpansionResult::VALUE_UNFIT) return UNPACK_PATH_TOO_LONG;
    remember(&directoryCache, home);
    return UNPACK_DONE;
}

bool createDirectoryCached(const char16_t* directory) {
    if (isCached(&directoryCache, directory)) return true;
    if (directory[0] != 0 && directory[1] == u':' && directory[2] == 0) return true;
    // Below the unpack directory, folders are made from its handle, never
    // through a link; it and the folders that lead to it may be links.
    ConfinedFolders* folders = unpackFolders();
    uint32_t error = liesBelowRoot(folders, directory) ? confinedCreateFolder(folders, directory) : osCreateDirectory(directory);
    if (error != 0 && error != OS_ERROR_ALREADY_EXISTS) return false;
    remember(&directoryCache, directory);
    if (error == 0) remember(&madeFolders, directory);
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
UnpackResult createContainingDirectories(const char16_t* path) {
    UnpackResult seeded = seedDirectoryCache();
    if (seeded != UNPACK_DONE) return seeded;
    WidePath current;
    if (!copyBounded(current, path, WIDE_PATH_CAPACITY)) return UNPACK_PATH_TOO_LONG;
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
    return UNPACK_DONE;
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

const char16_t* entryTargetPath() { return targetPath; }
const char16_t* entryReplacementPath() { return replacementPath; }

bool beginEntryName(const char16_t* name, uint32_t position) {
    if (!joinPath(targetPath, unpackDirectory, name)) return false;
    return position != 0 || setChildProgram(name);
}

bool setChildProgram(const char16_t* firstName) {
    static WidePath path;
    return joinPath(path, unpackDirectory, firstName) && copyBounded(childProgramPath, path, CHILD_PROGRAM_PATH_CAPACITY);
}

bool removeLeftTemporaries(const char16_t* folder) {
    static char16_t name[PAYLOAD_NAME_CAPACITY];
    static WidePath path;
    OsDirectoryListing listing = osOpenDirectoryListing(folder);
    if (listing == nullptr) return true;
    OsPathKind kind;
    bool fits = true;
    while (fits && osNextDirectoryEntry(listing, name, PAYLOAD_NAME_CAPACITY, &kind)) {
        if (kind != OS_PATH_FILE || !isLauncherTemporaryName(name)) continue;
        fits = joinPath(path, folder, name);
        if (fits) osDeleteFileNoFollow(path);
    }
    osCloseDirectoryListing(listing);
    return fits;
}

// A new file at a name nothing uses, in the unpack directory itself, for an
// entry whose name is taken: it gets the entry's name once complete. The
// name carries the process id, so launchers of other folders never meet it.
static bool appendHex(char16_t* path, uint32_t value) {
    char16_t digits[9] = {0};
    writeHexDigits(digits, value, 8);
    return appendBounded(path, digits, WIDE_PATH_CAPACITY);
}

// The room is measured first, so the name's pieces always fit; were one not
// to, no file is made, as for a folder without that room.
static OsFile createTemporaryFile(char16_t* path) {
    const size_t roomNeeded = 40;  // "\.quorlin-", two 8-digit numbers, "-", ".tmp"
    if (wideLength(unpackDirectory) + roomNeeded >= WIDE_PATH_CAPACITY) return OS_INVALID_FILE;
    uint32_t process = osCurrentProcessId();
    for (int attempt = 0; attempt < 64; attempt++) {
        bool fits = copyBounded(path, unpackDirectory, WIDE_PATH_CAPACITY) &&
                    appendBounded(path, u"\\" TEMPORARY_FILE_PREFIX, WIDE_PATH_CAPACITY) && appendHex(path, process) &&
                    appendUnit(path, u'-', WIDE_PATH_CAPACITY) && appendHex(path, temporaryCount++) &&
                    appendBounded(path, u".tmp", WIDE_PATH_CAPACITY);
        if (!fits) return OS_INVALID_FILE;
        uint32_t error = 0;
        OsFile file = confinedCreateNewFile(unpackFolders(), path, &error);
        if (file != OS_INVALID_FILE || (error != OS_ERROR_FILE_EXISTS && error != OS_ERROR_ALREADY_EXISTS)) return file;
    }
    return OS_INVALID_FILE;
}

// A complete file: closed, and a replacement given the entry's name. A name
// that cannot be replaced (a folder, a file in use) fails as an open would.
static bool finishEntryFile(EntryWork* work, UnpackFailure* failure) {
    osCloseFile(work->file);
    work->file = OS_INVALID_FILE;
    if (!work->replacing || confinedReplaceFile(unpackFolders(), replacementPath, targetPath)) return true;
    confinedDeleteFile(unpackFolders(), replacementPath);
    *failure = {UNPACK_OPEN_FAILED, 0, targetPath};
    return false;
}

// Found before the first file is written, not after the last: its folders
// are made first, to learn their short form.
bool judgeChildProgram(const char16_t* path, UnpackFailure* failure) {
    if (!wideEqual(path, childProgramPath) || wideLength(childProgramPath) <= STARTABLE_PATH_UNITS) return true;
    UnpackResult made = createContainingDirectories(path);
    if (made != UNPACK_DONE) {
        *failure = {made, 0, nullptr};
        return false;
    }
    if (canExpectToStart(childProgramPath)) return true;
    *failure = {UNPACK_CHILD_TOO_LONG, 0, childProgramPath};
    return false;
}

// A verdict made before decoding stands in for the check; without one the
// file is checked here, as it always was. A file is written only as itself:
// never through a link or a folder link on the way, never into a file that
// has other names. A free name gets a new file; a taken one gets a complete
// new file renamed over it. A cancelled start stops here, between files, and
// fails as a start that met a fault there would.
bool beginEntryFile(EntryWork* work, uint64_t size, uint32_t storedCrc, uint8_t verdict, UnpackFailure* failure) {
    work->file = OS_INVALID_FILE;
    work->remaining = size;
    work->replacing = false;
    if (unpackCancelled()) {
        *failure = {UNPACK_CANCELLED, 0, nullptr};
        return false;
    }
    if (!judgeChildProgram(targetPath, failure)) return false;
    bool intact = verdict == VERDICT_UNKNOWN ? hasPlainFolders(targetPath) && isFileIntact(targetPath, size, storedCrc)
                                             : verdict == VERDICT_INTACT;
    if (intact) {
        // Checked as it goes: counted as done, so the bar moves over the files kept.
        if (verdict == VERDICT_UNKNOWN) noteBytesDone(size);
        return true;
    }
    noteFileToWrite();
    // Temporary files that killed starts left go before the first file is
    // written: the unpack lock is held, so no other start's are among them.
    // A start that writes nothing leaves them for one that does.
    if (!temporariesSwept && !removeLeftTemporaries(unpackDirectory)) {
        *failure = {UNPACK_PATH_TOO_LONG, 0, nullptr};
        return false;
    }
    temporariesSwept = true;
    UnpackResult made = createContainingDirectories(targetPath);
    if (made != UNPACK_DONE) {
        *failure = {made, 0, nullptr};
        return false;
    }
    uint32_t error = 0;
    if (hasPlainFolders(targetPath)) work->file = confinedCreateNewFile(unpackFolders(), targetPath, &error);
    bool taken = error == OS_ERROR_FILE_EXISTS || error == OS_ERROR_ALREADY_EXISTS;
    if (work->file == OS_INVALID_FILE && taken && osPathKind(targetPath) != OS_PATH_FOLDER) {
        work->file = createTemporaryFile(replacementPath);
        work->replacing = work->file != OS_INVALID_FILE;
    }
    if (work->file == OS_INVALID_FILE) {
        *failure = {UNPACK_OPEN_FAILED, 0, targetPath};
        return false;
    }
    return size > 0 || finishEntryFile(work, failure);
}

void abandonEntryFile(EntryWork* work) {
    if (!work->replacing || work->file == OS_INVALID_FILE) return;
    osCloseFile(work->file);
    work->file = OS_INVALID_FILE;
    confinedDeleteFile(unpackFolders(), replacementPath);
}

// The file is finished after its last chunk. A failed write leaves a file
// under the entry's name open, as the launcher ends right after; a
// replacement is removed.
bool writeEntryChunk(EntryWork* work, const uint8_t* data, uint32_t size, UnpackFailure* failure) {
    work->remaining -= size;
    if (work->file == OS_INVALID_FILE) return true;
    if (!osWriteFile(work->file, data, size)) {
        *failure = {UNPACK_WRITE_FAILED, (int32_t)osLastError(), targetPath};
        abandonEntryFile(work);
        return false;
    }
    noteBytesDone(size);
    return work->remaining > 0 || finishEntryFile(work, failure);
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
        if (!beginEntryName(entryName, position)) return *failure = {UNPACK_PATH_TOO_LONG, 0, nullptr}, false;
        uint64_t size, storedCrc;
        if (!readLittleEndian(8, &size) || !readLittleEndian(4, &storedCrc)) return *failure = undecodable, false;
        EntryWork work;
        uint8_t verdict = verdictFor(verdicts, position, entryName, size, (uint32_t)storedCrc);
        if (!beginEntryFile(&work, size, (uint32_t)storedCrc, verdict, failure)) return false;
        while (work.remaining > 0) {
            uint32_t n = work.remaining < PAYLOAD_DATA_CHUNK ? (uint32_t)work.remaining : PAYLOAD_DATA_CHUNK;
            if (!readPayload(chunk, n)) return abandonEntryFile(&work), *failure = undecodable, false;
            if (!writeEntryChunk(&work, chunk, n, failure)) return false;
        }
    }
}
