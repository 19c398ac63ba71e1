#include "old_versions.h"

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/confined_folders.h"
#include "../payload/entry_name.h"
#include "../payload/payload_format.h"
#include "../payload/unpack.h"
#include "../payload/unpack_lock.h"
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
static bool (*callerKeepGoing)();

static bool isBuildIdName(const char16_t* name) {
    size_t length = 0;
    for (; name[length] != 0; length++) {
        char16_t unit = name[length];
        if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'))) return false;
    }
    return length == BUILD_ID_UNITS;
}

static void addRemovable(const char16_t* name) {
    if (removableCount < REMOVALS_PER_START) copyBounded(removableVersions[removableCount++].name, name, BUILD_ID_UNITS + 1);
}

// Keeps the `limit` most recent in `kept`, newest first; the one that is then
// not kept (this one, or the oldest kept) is removable.
static void considerForKeeping(const char16_t* name, int64_t started, uint32_t limit) {
    uint32_t at = keptCount;
    while (at > 0 && kept[at - 1].started < started) at--;
    if (at >= limit) {
        addRemovable(name);
        return;
    }
    if (keptCount == limit) addRemovable(kept[limit - 1].name);
    uint32_t last = keptCount < limit ? keptCount : limit - 1;
    for (uint32_t i = last; i > at; i--) kept[i] = kept[i - 1];
    copyBounded(kept[at].name, name, BUILD_ID_UNITS + 1);
    kept[at].started = started;
    if (keptCount < limit) keptCount++;
}

// What is deleted below the folder being removed is reached from its handle,
// never through a link: a folder the application turned into a link, or
// swaps for one meanwhile, leads the removal nowhere.
static ConfinedFolders removal;

// The folders of an entry, deepest first, each removed when empty; the
// climb stops at the first that stays (its parents cannot be empty).
static void removeEmptyFoldersAbove(char16_t* entryPath, size_t rootLength) {
    for (size_t i = wideLength(entryPath); i > rootLength; i--) {
        if (entryPath[i] != u'\\') continue;
        entryPath[i] = 0;
        if (!confinedRemoveFolder(&removal, entryPath)) return;
    }
}

static bool hasSlash(const char16_t* name) {
    for (; *name != 0; name++) {
        if (*name == u'/') return true;
    }
    return false;
}

// Asked between two files: the caller's limit, and a start of the version
// being removed that waits for it, to which the removal gives way.
static bool keepRemoving() { return callerKeepGoing() && !isWaitedFor(sibling); }

// Deletes what the record names, or with foldersPass removes its emptied
// folders. True when the pass went through every name and left none.
static bool deleteRecordedFiles(const char16_t* recordPath, size_t rootLength, const ApplicationIdentity* identity,
                                const char16_t* name, bool foldersPass) {
    if (!openRecordOf(&reader, recordPath, identity->name, name)) return false;
    bool allGone = true;
    while (readRecordLine(&reader, line, PAYLOAD_NAME_CAPACITY)) {
        if (!keepRemoving()) {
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
        if (!confinedDeleteFile(&removal, path)) allGone = false;
    }
    if (reader.damaged) allGone = false;
    closeRecord(&reader);
    return allGone;
}

// What a removal may take: any version not kept, or with onlyUnfinished a
// build that never completed (judged again once the folder is held: a start
// may have finished it meanwhile).
static bool mayRemove(const char16_t* name, const ApplicationIdentity* identity, bool onlyUnfinished) {
    if (!onlyUnfinished) return true;
    return recordStateOf(sibling, identity->name, name) == RECORD_UNFINISHED || holdsOnlyLauncherFiles(sibling);
}

static void removeVersion(const char16_t* name, const ApplicationIdentity* identity, bool onlyUnfinished) {
    joinPath(sibling, parent, name);
    if (osPathKind(sibling) != OS_PATH_FOLDER || isWaitedFor(sibling)) return;
    OsNamedLock lock = tryLockUnpackDirectory(sibling);
    if (lock == nullptr) return;
    static WidePath markPath, recordPath;
    joinPath(markPath, sibling, IN_USE_FILE_NAME);
    joinPath(recordPath, sibling, RECORD_FILE_NAME);
    OsFile mark;
    if (osLockFile(markPath, OS_LOCK_EXCLUSIVE, false, &mark) != OS_LOCK_HELD) {
        unlockUnpackDirectory(lock);
        return;
    }
    // No start of it can begin now; a program running from it without the
    // mark (a helper started without inheriting it) keeps it.
    if (!mayRemove(name, identity, onlyUnfinished) || osProgramRunsBelow(sibling)) {
        osCloseFile(mark);
        unlockUnpackDirectory(lock);
        return;
    }
    size_t rootLength = wideLength(sibling);
    beginConfinedFolders(&removal, sibling);
    bool recorded = osPathKind(recordPath) == OS_PATH_FILE;
    // The folders pass runs even after a file stayed, for what it emptied;
    // the record goes only when both passes went through.
    bool finished = recorded ? deleteRecordedFiles(recordPath, rootLength, identity, name, false)
                             : holdsOnlyLauncherFiles(sibling);
    if (recorded) finished = deleteRecordedFiles(recordPath, rootLength, identity, name, true) && finished;
    endConfinedFolders(&removal);
    if (finished) {
        removeLeftTemporaries(sibling);
        joinPath(path, sibling, UNFINISHED_FILE_NAME);
        finished = osDeleteFileNoFollow(path) && osDeleteFileNoFollow(recordPath);  // the record last
    }
    if (finished) {
        osDeleteLockedFile(mark, markPath);
        osRemoveEmptyDirectory(sibling);  // stays when the application left files of its own
    } else {
        osCloseFile(mark);
    }
    unlockUnpackDirectory(lock);
}

// parent: the folder of unpackDirectory; the own folder's name when it is
// named like a build identity, else null.
static const char16_t* splitOwnFolder(const char16_t* unpackDirectory) {
    copyBounded(parent, unpackDirectory, WIDE_PATH_CAPACITY);
    cutAtLastBackslash(parent);
    const char16_t* own = unpackDirectory + wideLength(parent) + 1;
    return isBuildIdName(own) ? own : nullptr;
}

void removeOldVersions(const char16_t* unpackDirectory, const ApplicationIdentity* identity, bool (*keepGoing)()) {
    const char16_t* own = splitOwnFolder(unpackDirectory);
    if (own == nullptr) return;
    bool keepEvery = identity->keepVersions == 0;
    uint32_t limit = keepEvery ? 0 : identity->keepVersions - 1;  // the own folder is the newest
    if (limit > KEPT_CAPACITY) limit = KEPT_CAPACITY;

    // One look at the siblings, each record read once.
    keptCount = 0;
    removableCount = 0;
    OsDirectoryListing listing = osOpenDirectoryListing(parent);
    if (listing == nullptr) return;
    OsPathKind kind;
    while (osNextDirectoryEntry(listing, listed, PAYLOAD_NAME_CAPACITY, &kind)) {
        if (kind != OS_PATH_FOLDER || !isBuildIdName(listed) || wideEqual(listed, own)) continue;
        joinPath(sibling, parent, listed);
        int64_t started = 0;
        RecordState state = recordStateOf(sibling, identity->name, listed, &started);
        // A build that never completed is no version to keep. A folder left
        // with only the launcher's files (a first start killed at once, or a
        // removal cut short after its record went) is finished too.
        if (state == RECORD_UNFINISHED || (state == RECORD_NONE && holdsOnlyLauncherFiles(sibling))) {
            addRemovable(listed);
        } else if (state == RECORD_FINISHED && !keepEvery) {
            considerForKeeping(listed, started, limit);
        }
    }
    osCloseDirectoryListing(listing);
    callerKeepGoing = keepGoing;
    for (uint32_t i = 0; i < removableCount && keepGoing(); i++) removeVersion(removableVersions[i].name, identity, false);
}

static bool always() { return true; }

void removeUnfinishedBuild(const char16_t* unpackDirectory, const ApplicationIdentity* identity) {
    const char16_t* own = splitOwnFolder(unpackDirectory);
    if (own == nullptr) return;
    static char16_t name[BUILD_ID_UNITS + 1];
    copyBounded(name, own, BUILD_ID_UNITS + 1);
    callerKeepGoing = always;
    removeVersion(name, identity, true);
}
