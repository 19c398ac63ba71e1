#include "old_versions.h"

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/entry_name.h"
#include "../payload/payload_format.h"
#include "../payload/unpack.h"
#include "build_record.h"

// A version: a sibling folder's name (a build identity) and when it was last
// started (its record's last-write time).
struct Version {
    char16_t name[BUILD_ID_UNITS + 1];
    int64_t started;
};

constexpr uint32_t KEPT_CAPACITY = 1000;  // the packer's limit for --keep-versions

static WidePath parent, sibling, path;
static char16_t listed[PAYLOAD_NAME_CAPACITY];
static char16_t line[PAYLOAD_NAME_CAPACITY];
static Version kept[KEPT_CAPACITY];  // the most recent, newest first
static uint32_t keptCount;
static Version removableVersions[REMOVALS_PER_START];
static uint32_t removableCount;
static RecordReader reader;

static bool isBuildIdName(const char16_t* name) {
    size_t length = 0;
    for (; name[length] != 0; length++) {
        char16_t unit = name[length];
        if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'))) return false;
    }
    return length == BUILD_ID_UNITS;
}

// A sibling that is a version of this application: its record's header
// matches and *started is its last-write time.
static bool isVersionOf(const char16_t* name, const ApplicationIdentity* identity, int64_t* started) {
    joinPath(sibling, parent, name);
    joinPath(path, sibling, RECORD_FILE_NAME);
    if (osPathKind(path) != OS_PATH_FILE || !osLastWriteTime(path, started)) return false;
    if (!openRecordOf(&reader, path, identity->name, name)) return false;
    closeRecord(&reader);
    return true;
}

// Keeps the `limit` most recent in `kept`, newest first.
static void considerForKeeping(const char16_t* name, int64_t started, uint32_t limit) {
    uint32_t at = keptCount;
    while (at > 0 && kept[at - 1].started < started) at--;
    if (at >= limit) return;
    uint32_t last = keptCount < limit ? keptCount : limit - 1;
    for (uint32_t i = last; i > at; i--) kept[i] = kept[i - 1];
    copyBounded(kept[at].name, name, BUILD_ID_UNITS + 1);
    kept[at].started = started;
    if (keptCount < limit) keptCount++;
}

static bool isKept(const char16_t* name) {
    for (uint32_t i = 0; i < keptCount; i++) {
        if (wideEqual(kept[i].name, name)) return true;
    }
    return false;
}

enum FoldersOnTheWay { FOLDERS_REAL, FOLDER_MISSING, FOLDER_NOT_REAL };

// Every folder between the sibling and the entry is a real folder, not a
// link: nothing is deleted through a link. Checked again just before each
// deletion, as the application may have changed its folder meanwhile. A
// missing folder (an earlier removal took it) has nothing below it.
static FoldersOnTheWay foldersOnTheWay(const char16_t* entryPath, size_t rootLength) {
    static WidePath prefix;
    copyBounded(prefix, entryPath, WIDE_PATH_CAPACITY);
    for (size_t i = rootLength + 1; prefix[i] != 0; i++) {
        if (prefix[i] != u'\\') continue;
        prefix[i] = 0;
        OsPathKind kind = osPathKind(prefix);
        prefix[i] = u'\\';
        if (kind == OS_PATH_MISSING) return FOLDER_MISSING;
        if (kind != OS_PATH_FOLDER) return FOLDER_NOT_REAL;
    }
    return FOLDERS_REAL;
}

// The folders of an entry, deepest first, each removed when empty; the
// climb stops at the first that stays (its parents cannot be empty).
static void removeEmptyFoldersAbove(char16_t* entryPath, size_t rootLength) {
    for (size_t i = wideLength(entryPath); i > rootLength; i--) {
        if (entryPath[i] != u'\\') continue;
        entryPath[i] = 0;
        if (foldersOnTheWay(entryPath, rootLength) != FOLDERS_REAL || !osRemoveEmptyDirectory(entryPath)) return;
    }
}

static bool hasSlash(const char16_t* name) {
    for (; *name != 0; name++) {
        if (*name == u'/') return true;
    }
    return false;
}

// Deletes what the record names, or with foldersPass removes its emptied
// folders. True when the pass went through every name and left none. True when every file is gone.
static bool deleteRecordedFiles(const char16_t* recordPath, size_t rootLength, bool (*keepGoing)(),
                                const ApplicationIdentity* identity, const char16_t* name, bool foldersPass) {
    if (!openRecordOf(&reader, recordPath, identity->name, name)) return false;
    bool allGone = true;
    while (readRecordLine(&reader, line, PAYLOAD_NAME_CAPACITY)) {
        if (!keepGoing()) {
            allGone = false;
            break;
        }
        // A name the launcher would not write is no file it wrote; one with
        // "/" could pass folders unchecked.
        if (!isUnpackableName(line) || isLauncherFileName(line) || hasSlash(line)) {
            allGone = false;
            continue;
        }
        joinPath(path, sibling, line);
        if (foldersPass) {
            removeEmptyFoldersAbove(path, rootLength);
            continue;
        }
        // A file below a folder that is gone is gone: a removal cut short
        // in its folders pass is finished by the next.
        FoldersOnTheWay folders = foldersOnTheWay(path, rootLength);
        if (folders == FOLDER_NOT_REAL || (folders == FOLDERS_REAL && !osDeleteFileNoFollow(path))) allGone = false;
    }
    if (reader.damaged) allGone = false;
    closeRecord(&reader);
    return allGone;
}

static void removeVersion(const char16_t* name, const ApplicationIdentity* identity, bool (*keepGoing)()) {
    joinPath(sibling, parent, name);
    if (osPathKind(sibling) != OS_PATH_FOLDER) return;
    OsDirectoryLock lock = osTryLockUnpackDirectory(sibling);
    if (lock == nullptr) return;
    static WidePath markPath, recordPath;
    joinPath(markPath, sibling, IN_USE_FILE_NAME);
    joinPath(recordPath, sibling, RECORD_FILE_NAME);
    OsFile mark;
    if (osTakeUnusedMark(markPath, &mark) != OS_MARK_HELD) {
        osReleaseDirectoryLock(lock);
        return;
    }
    size_t rootLength = wideLength(sibling);
    bool recorded = osPathKind(recordPath) == OS_PATH_FILE;
    // The folders pass runs even after a file stayed, for what it emptied;
    // the record goes only when both passes went through.
    bool finished = recorded ? deleteRecordedFiles(recordPath, rootLength, keepGoing, identity, name, false)
                             : holdsOnlyLauncherFiles(sibling);
    if (recorded) finished = deleteRecordedFiles(recordPath, rootLength, keepGoing, identity, name, true) && finished;
    if (finished) {
        joinPath(path, sibling, RECORD_TEMPORARY_NAME);
        finished = osDeleteFileNoFollow(path) && osDeleteFileNoFollow(recordPath);  // the record last
    }
    if (finished) {
        osDeleteTakenMark(mark, markPath);
        osRemoveEmptyDirectory(sibling);  // stays when the application left files of its own
    } else {
        osCloseFile(mark);
    }
    osReleaseDirectoryLock(lock);
}

void removeOldVersions(const char16_t* unpackDirectory, const ApplicationIdentity* identity, bool (*keepGoing)()) {
    if (identity->keepVersions == 0) return;
    copyBounded(parent, unpackDirectory, WIDE_PATH_CAPACITY);
    cutAtLastBackslash(parent);
    const char16_t* own = unpackDirectory + wideLength(parent) + 1;
    if (!isBuildIdName(own)) return;
    uint32_t limit = identity->keepVersions - 1;  // the own folder is the newest
    if (limit > KEPT_CAPACITY) limit = KEPT_CAPACITY;

    // Two looks at the siblings: which are kept, then which go.
    keptCount = 0;
    removableCount = 0;
    for (int pass = 0; pass < 2; pass++) {
        OsDirectoryListing listing = osOpenDirectoryListing(parent);
        if (listing == nullptr) return;
        OsPathKind kind;
        while (osNextDirectoryEntry(listing, listed, PAYLOAD_NAME_CAPACITY, &kind)) {
            int64_t started = 0;
            if (kind != OS_PATH_FOLDER || !isBuildIdName(listed) || wideEqual(listed, own)) continue;
            bool version = isVersionOf(listed, identity, &started);
            if (pass == 0) {
                if (version && limit > 0) considerForKeeping(listed, started, limit);
                continue;
            }
            // A folder left with only the launcher's files (its removal was
            // cut short after its record went) is finished too.
            bool removable = version ? !isKept(listed) : holdsOnlyLauncherFiles(sibling);
            if (removable && removableCount < REMOVALS_PER_START) {
                copyBounded(removableVersions[removableCount++].name, listed, BUILD_ID_UNITS + 1);
            }
        }
        osCloseDirectoryListing(listing);
    }
    for (uint32_t i = 0; i < removableCount && keepGoing(); i++) removeVersion(removableVersions[i].name, identity, keepGoing);
}
