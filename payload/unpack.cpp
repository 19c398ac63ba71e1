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

bool isFileIntact(const char16_t* path, uint64_t size, uint32_t storedCrc) {
    OsFileView view;
    if (!osMapFileForReading(path, &view)) return false;
    bool intact = view.size == size && crcAsStored(crcOfBytes(0, view.data, (size_t)view.size)) == crcAsStored(storedCrc);
    osUnmapFile(&view);
    return intact;
}

bool holdsOnlyLauncherFiles(const char16_t* folder) {
    char16_t inside[PAYLOAD_NAME_CAPACITY];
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

ConfinedFolders* unpackFolders(UnpackContext* u) {
    if (!wideEqual(u->folders.rootPath, u->directory)) {
        endConfinedFolders(&u->folders);
        beginConfinedFolders(&u->folders, u->directory);
    }
    return &u->folders;
}

void closeUnpackFolders(UnpackContext* u) { endConfinedFolders(&u->folders); }

void endUnpackContext(UnpackContext* u) {
    closeUnpackFolders(u);
    u->folders.rootPath[0] = 0;
    DirectoryCache* caches[] = {&u->present, &u->plainFolders, &u->madeFolders};
    for (DirectoryCache* cache : caches) {
        for (int32_t i = 0; i < cache->count; i++) free(cache->entries[i]);
        cache->count = 0;
    }
    u->lastPlainFolder[0] = 0;
    u->temporariesSwept = false;
}

static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Windows takes "/" as a separator too, so both end a folder here. The
// folders are looked at from the unpack directory down, each once a run; the
// unpack directory itself and what leads to it may be links (a moved profile
// folder).
bool hasPlainFolders(UnpackContext* u, const char16_t* path) {
    size_t start = wideLength(u->directory) + 1, end = 0;
    for (size_t i = start; path[i] != 0; i++) {
        if (isSeparator(path[i])) end = i;
    }
    if (end == 0) return true;  // a file right in the unpack directory
    WidePath folder;
    if (!copyBounded(folder, path, WIDE_PATH_CAPACITY)) return false;  // no path of the unpacking's
    folder[end] = 0;
    if (wideEqual(folder, u->lastPlainFolder)) return true;
    for (size_t i = start; i <= end; i++) {
        if (i < end && !isSeparator(folder[i])) continue;
        char16_t unit = folder[i];
        folder[i] = 0;
        bool plain = isCached(&u->plainFolders, folder);
        if (!plain && osPathKind(folder) == OS_PATH_FOLDER) {
            plain = true;
            remember(&u->plainFolders, folder);
        }
        folder[i] = unit;
        if (!plain) return false;
    }
    memcpy(u->lastPlainFolder, folder, sizeof u->lastPlainFolder);  // both WidePaths: it always fits
    return true;
}

// The profile folder is the cache's first element, added when the first
// directory is needed. Without one (HOME unset, where the template does not
// read it) the climb simply goes on to a folder that is there.
static UnpackResult seedDirectoryCache(UnpackContext* u) {
    if (u->present.count > 0) return UNPACK_DONE;
    WidePath home;
    ExpansionResult expansion = expandPathTemplate(home, u"{HOME}", WIDE_PATH_CAPACITY);
    if (expansion == ExpansionResult::VALUE_UNFIT) return UNPACK_PATH_TOO_LONG;
    if (expansion == ExpansionResult::DONE) remember(&u->present, home);
    return UNPACK_DONE;
}

bool createDirectoryCached(UnpackContext* u, const char16_t* directory) {
    if (isCached(&u->present, directory)) return true;
    if (directory[0] != 0 && directory[1] == u':' && directory[2] == 0) return true;
    // Below the unpack directory, folders are made from its handle, never
    // through a link; it and the folders that lead to it may be links.
    ConfinedFolders* folders = unpackFolders(u);
    OsError error = liesBelowRoot(folders, directory) ? confinedCreateFolder(folders, directory) : osCreateDirectory(directory);
    if (error != OS_ERROR_NONE && error != OS_ERROR_EXISTS) return false;
    remember(&u->present, directory);
    if (error == OS_ERROR_NONE) remember(&u->madeFolders, directory);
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
UnpackResult createContainingDirectories(UnpackContext* u, const char16_t* path) {
    UnpackResult seeded = seedDirectoryCache(u);
    if (seeded != UNPACK_DONE) return seeded;
    WidePath current;
    if (!copyBounded(current, path, WIDE_PATH_CAPACITY)) return UNPACK_PATH_TOO_LONG;
    size_t missing = 0;
    bool presentAbove = false;
    for (;;) {
        size_t cut = lastInnerBackslash(current);
        if (cut == 0) break;
        current[cut] = 0;
        if (createDirectoryCached(u, current)) {
            presentAbove = true;
            break;
        }
        missing++;
    }
    // Going down: the first level is either the one just found present
    // (step past its cut) or the topmost one, which is simply tried again.
    for (size_t level = 0; level < missing; level++) {
        if (level > 0 || presentAbove) current[wideLength(current)] = u'\\';
        createDirectoryCached(u, current);
    }
    return UNPACK_DONE;
}

uint8_t verdictFor(UnpackContext* u, const IndexVerdicts* verdicts, uint32_t position, const char16_t* name,
                   uint64_t size, uint32_t storedCrc) {
    if (verdicts == nullptr || position >= verdicts->index->entryCount) return VERDICT_UNKNOWN;
    IndexEntry* record = &u->verdictRecord;
    uint64_t offset = verdicts->offsets[position];
    if (!readIndexEntry(verdicts->index, &offset, record)) return VERDICT_UNKNOWN;
    if (record->size != size || record->storedCrc != storedCrc || !wideEqual(record->name, name)) return VERDICT_UNKNOWN;
    return verdicts->verdicts[position];
}

bool beginEntryName(UnpackContext* u, const char16_t* name, uint32_t position) {
    if (!joinPath(u->target, u->directory, name)) return false;
    return position != 0 || setChildProgram(u, name);
}

bool setChildProgram(UnpackContext* u, const char16_t* firstName) {
    return joinPath(u->childPath, u->directory, firstName) &&
           copyBounded(u->childProgram, u->childPath, CHILD_PROGRAM_PATH_CAPACITY);
}

bool removeLeftTemporaries(ConfinedFolders* folders) {
    char16_t name[PAYLOAD_NAME_CAPACITY];
    WidePath path;
    OsDirectoryListing listing = osOpenDirectoryListing(folders->rootPath);
    if (listing == nullptr) return true;
    OsPathKind kind;
    bool fits = true;
    while (fits && osNextDirectoryEntry(listing, name, PAYLOAD_NAME_CAPACITY, &kind)) {
        if (kind != OS_PATH_FILE || !isLauncherTemporaryName(name)) continue;
        fits = joinPath(path, folders->rootPath, name);
        if (fits) confinedDeleteFile(folders, path);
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
static OsFile createTemporaryFile(UnpackContext* u, char16_t* path) {
    const size_t roomNeeded = 40;  // "\.quorlin-", two 8-digit numbers, "-", ".tmp"
    if (wideLength(u->directory) + roomNeeded >= WIDE_PATH_CAPACITY) return OS_INVALID_FILE;
    uint32_t process = osCurrentProcessId();
    for (int attempt = 0; attempt < 64; attempt++) {
        bool fits = copyBounded(path, u->directory, WIDE_PATH_CAPACITY) &&
                    appendBounded(path, u"\\" TEMPORARY_FILE_PREFIX, WIDE_PATH_CAPACITY) && appendHex(path, process) &&
                    appendUnit(path, u'-', WIDE_PATH_CAPACITY) && appendHex(path, u->temporaryCount++) &&
                    appendBounded(path, u".tmp", WIDE_PATH_CAPACITY);
        if (!fits) return OS_INVALID_FILE;
        OsError error = OS_ERROR_NONE;
        OsFile file = confinedCreateNewFile(unpackFolders(u), path, &error);
        if (file != OS_INVALID_FILE || error != OS_ERROR_EXISTS) return file;
    }
    return OS_INVALID_FILE;
}

// A complete file: closed, and a replacement given the entry's name. A name
// that cannot be replaced (a folder, a file in use) fails as an open would.
static bool finishEntryFile(UnpackContext* u, EntryWork* work, UnpackFailure* failure) {
    osCloseFile(work->file);
    work->file = OS_INVALID_FILE;
    if (!work->replacing || confinedReplaceFile(unpackFolders(u), u->replacement, u->target)) return true;
    confinedDeleteFile(unpackFolders(u), u->replacement);
    *failure = {UNPACK_OPEN_FAILED, 0, u->target};
    return false;
}

// Found before the first file is written, not after the last: its folders
// are made first, to learn their short form.
bool judgeChildProgram(UnpackContext* u, const char16_t* path, UnpackFailure* failure) {
    if (!wideEqual(path, u->childProgram) || wideLength(u->childProgram) <= STARTABLE_PATH_UNITS) return true;
    UnpackResult made = createContainingDirectories(u, path);
    if (made != UNPACK_DONE) {
        *failure = {made, 0, nullptr};
        return false;
    }
    if (canExpectToStart(u->childProgram)) return true;
    *failure = {UNPACK_CHILD_TOO_LONG, 0, u->childProgram};
    return false;
}

// A verdict made before decoding stands in for the check; without one the
// file is checked here, as it always was. A file is written only as itself:
// never through a link or a folder link on the way, never into a file that
// has other names. A free name gets a new file; a taken one gets a complete
// new file renamed over it. A cancelled start stops here, between files, and
// fails as a start that met a fault there would.
bool beginEntryFile(UnpackContext* u, EntryWork* work, uint64_t size, uint32_t storedCrc, uint8_t verdict,
                    UnpackFailure* failure) {
    work->file = OS_INVALID_FILE;
    work->remaining = size;
    work->replacing = false;
    if (unpackCancelled(&u->progress)) {
        *failure = {UNPACK_CANCELLED, 0, nullptr};
        return false;
    }
    if (!judgeChildProgram(u, u->target, failure)) return false;
    bool intact = verdict == VERDICT_UNKNOWN ? hasPlainFolders(u, u->target) && isFileIntact(u->target, size, storedCrc)
                                             : verdict == VERDICT_INTACT;
    if (intact) {
        // Checked as it goes: counted as done, so the bar moves over the files kept.
        if (verdict == VERDICT_UNKNOWN) noteBytesDone(&u->progress, size);
        return true;
    }
    noteFileToWrite(&u->progress);
    // Temporary files that killed starts left go before the first file is
    // written: the unpack lock is held, so no other start's are among them.
    // A start that writes nothing leaves them for one that does.
    if (!u->temporariesSwept && !removeLeftTemporaries(unpackFolders(u))) {
        *failure = {UNPACK_PATH_TOO_LONG, 0, nullptr};
        return false;
    }
    u->temporariesSwept = true;
    UnpackResult made = createContainingDirectories(u, u->target);
    if (made != UNPACK_DONE) {
        *failure = {made, 0, nullptr};
        return false;
    }
    OsError error = OS_ERROR_NONE;
    if (hasPlainFolders(u, u->target)) work->file = confinedCreateNewFile(unpackFolders(u), u->target, &error);
    bool taken = error == OS_ERROR_EXISTS;
    if (work->file == OS_INVALID_FILE && taken && osPathKind(u->target) != OS_PATH_FOLDER) {
        work->file = createTemporaryFile(u, u->replacement);
        work->replacing = work->file != OS_INVALID_FILE;
    }
    if (work->file == OS_INVALID_FILE) {
        *failure = {UNPACK_OPEN_FAILED, 0, u->target};
        return false;
    }
    return size > 0 || finishEntryFile(u, work, failure);
}

void abandonEntryFile(UnpackContext* u, EntryWork* work) {
    if (!work->replacing || work->file == OS_INVALID_FILE) return;
    osCloseFile(work->file);
    work->file = OS_INVALID_FILE;
    confinedDeleteFile(unpackFolders(u), u->replacement);
}

// The file is finished after its last chunk. A failed write leaves a file
// under the entry's name open, as the launcher ends right after; a
// replacement is removed.
bool writeEntryChunk(UnpackContext* u, EntryWork* work, const uint8_t* data, uint32_t size, UnpackFailure* failure) {
    work->remaining -= size;
    if (work->file == OS_INVALID_FILE) return true;
    if (!osWriteFile(work->file, data, size)) {
        *failure = {UNPACK_WRITE_FAILED, (int32_t)osLastError(), u->target};
        abandonEntryFile(u, work);
        return false;
    }
    noteBytesDone(&u->progress, size);
    return work->remaining > 0 || finishEntryFile(u, work, failure);
}

bool unpackPayload(UnpackContext* u, UnpackFailure* failure, const IndexVerdicts* verdicts) {
    const UnpackFailure undecodable = {UNPACK_DECODE_FAILED, 0, nullptr};
    PayloadStream* stream = &u->stream;
    char16_t* name = u->entryName;
    for (uint32_t position = 0;; position++) {
        if (!readEntryName(stream, name)) return *failure = undecodable, false;
        if (name[0] == 0) return true;
        if (!isUnpackableName(name)) return *failure = undecodable, false;
        if (!beginEntryName(u, name, position)) return *failure = {UNPACK_PATH_TOO_LONG, 0, nullptr}, false;
        uint64_t size;
        uint32_t storedCrc;
        if (!readEntryFields(stream, &size, &storedCrc)) return *failure = undecodable, false;
        EntryWork work;
        uint8_t verdict = verdictFor(u, verdicts, position, name, size, storedCrc);
        if (!beginEntryFile(u, &work, size, storedCrc, verdict, failure)) return false;
        while (work.remaining > 0) {
            uint32_t n = work.remaining < PAYLOAD_DATA_CHUNK ? (uint32_t)work.remaining : PAYLOAD_DATA_CHUNK;
            if (!readPayload(stream, u->chunk, n)) return abandonEntryFile(u, &work), *failure = undecodable, false;
            if (!writeEntryChunk(u, &work, u->chunk, n, failure)) return false;
            // A file begun is finished, but a large one is no reason to make
            // a cancelled start wait: it is cut short after this chunk and
            // left as after a failed write (a replacement goes; a new file
            // stays short, and the next start writes it again).
            if (work.remaining > 0 && unpackCancelled(&u->progress)) {
                abandonEntryFile(u, &work);
                *failure = {UNPACK_CANCELLED, 0, nullptr};
                return false;
            }
        }
    }
}
