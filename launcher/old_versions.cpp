#include "old_versions.h"

#include "../os/os.h"
#include "../paths/ascii_text.h"
#include "../paths/wide_string.h"
#include "../payload/confined_folders.h"
#include "../payload/entry_name.h"
#include "../payload/payload_format.h"
#include "../payload/unpack.h"
#include "../payload/unpack_lock.h"
#include "build_record.h"

static bool isBuildIdName(const char16_t* name) {
    size_t length = 0;
    for (; name[length] != 0; length++) {
        if (!isLowerHexDigit(name[length])) return false;
    }
    return length == BUILD_ID_UNITS;
}

static void addRemovable(Removal* r, const char16_t* name) {
    if (r->removableCount >= REMOVALS_PER_START) return;
    if (copyBounded(r->removable[r->removableCount].name, name, BUILD_ID_UNITS + 1)) {
        r->removableCount++;
    } else {
        r->pathTooLong = true;
    }
}

// Keeps the `limit` most recent in `kept`, newest first; the one that is then
// not kept (this one, or the oldest kept) is removable.
static void considerForKeeping(Removal* r, const char16_t* name, int64_t started, uint32_t limit) {
    uint32_t at = r->keptCount;
    while (at > 0 && r->kept[at - 1].started < started) at--;
    if (at >= limit) {
        addRemovable(r, name);
        return;
    }
    if (r->keptCount == limit) addRemovable(r, r->kept[limit - 1].name);
    uint32_t last = r->keptCount < limit ? r->keptCount : limit - 1;
    for (uint32_t i = last; i > at; i--) r->kept[i] = r->kept[i - 1];
    if (!copyBounded(r->kept[at].name, name, BUILD_ID_UNITS + 1)) r->pathTooLong = true;
    r->kept[at].started = started;
    if (r->keptCount < limit) r->keptCount++;
}

// The folders of an entry, deepest first, each removed when empty; the
// climb stops at the first that stays (its parents cannot be empty).
static void removeEmptyFoldersAbove(Removal* r, char16_t* entryPath) {
    for (size_t i = wideLength(entryPath); i > r->folders.rootLength; i--) {
        if (entryPath[i] != u'\\') continue;
        entryPath[i] = 0;
        if (!confinedRemoveFolder(&r->folders, entryPath)) return;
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
static bool keepRemoving(Removal* r) { return r->keepGoing(r->keepGoingContext) && !isWaitedFor(r->sibling); }
// The look for other processes using a folder, before anything of it goes,
// gives way to a start of that build the same (a folder it stops looking at
// is kept); the caller's own limit is asked between folders, as before.
static bool keepLooking(void* removal) {
    auto* r = (Removal*)removal;
    return !isWaitedFor(r->sibling);
}

// Deletes what the record names, or with foldersPass removes its emptied
// folders. True when the pass went through every name and left none.
static bool deleteRecordedFiles(Removal* r, const char16_t* name, bool foldersPass) {
    if (!openRecordOfAt(&r->reader, r->folders.root, r->identity->name, name)) return false;
    bool allGone = true;
    while (readRecordLine(&r->reader, r->line, PAYLOAD_NAME_CAPACITY)) {
        if (!keepRemoving(r)) {
            allGone = false;
            break;
        }
        // A name the launcher would not write is no file it wrote; one with
        // "/" could pass folders unchecked.
        if (!isUnpackableName(r->line) || isLauncherFileName(r->line) || hasSlash(r->line)) {
            allGone = false;
            continue;
        }
        if (!joinPath(r->path, r->sibling, r->line)) {
            r->pathTooLong = true;
            allGone = false;
            break;
        }
        if (foldersPass) {
            removeEmptyFoldersAbove(r, r->path);
            continue;
        }
        // A file below a folder that is gone is gone: a removal cut short
        // in its folders pass is finished by the next.
        if (!confinedDeleteFile(&r->folders, r->path)) allGone = false;
    }
    if (r->reader.damaged) allGone = false;
    closeRecord(&r->reader);
    return allGone;
}

// What a removal may take: any version not kept, or with onlyUnfinished a
// build that never completed (judged again once the folder is held: a start
// may have finished it meanwhile).
static bool mayRemove(Removal* r, const char16_t* name, bool onlyUnfinished) {
    if (!onlyUnfinished) return true;
    RecordState state = recordStateOf(&r->lookup, r->sibling, r->identity->name, name);
    if (state == RECORD_PATH_TOO_LONG) r->pathTooLong = true;
    return state == RECORD_UNFINISHED || (!r->pathTooLong && holdsOnlyLauncherFiles(r->sibling));
}

static void removeVersion(Removal* r, const char16_t* name, bool onlyUnfinished) {
    if (!joinPath(r->sibling, r->parent, name)) {
        r->pathTooLong = true;
        return;
    }
    if (osPathKind(r->sibling) != OS_PATH_FOLDER || isWaitedFor(r->sibling)) return;
    OsNamedLock lock = tryLockUnpackDirectory(r->sibling);
    if (lock == nullptr) return;
    if (!joinPath(r->markPath, r->sibling, IN_USE_FILE_NAME) || !joinPath(r->recordPath, r->sibling, RECORD_FILE_NAME)) {
        r->pathTooLong = true;
        unlockUnpackDirectory(lock);
        return;
    }
    OsFile mark;
    if (osLockFile(r->markPath, OS_LOCK_EXCLUSIVE, false, &mark) != OS_LOCK_HELD) {
        unlockUnpackDirectory(lock);
        return;
    }
    // No start of it can begin now; a process using it without the mark (a
    // helper started without inheriting it that runs from it, loaded a
    // library from it, holds a file of it open or stands in it) keeps it
    // whole.
    if (!mayRemove(r, name, onlyUnfinished) || osProcessUsesBelow(r->sibling, mark, keepLooking, r)) {
        osCloseFile(mark);
        unlockUnpackDirectory(lock);
        return;
    }
    // From here on the folder is the one opened now, from its parent's
    // handle: the record is read and every name deleted from its handle, and
    // the folder itself removed from its parent's, so a folder swapped for a
    // link meanwhile leads no deletion outside.
    beginConfinedFolders(&r->folders, r->sibling);
    OsError error = OS_ERROR_NONE;
    OsFolderHandle parent = osOpenFolder(r->parent, &error);
    bool finished = parent != OS_NO_FOLDER && holdConfinedRoot(&r->folders, parent, name);
    bool recorded = finished && osPathKind(r->recordPath) == OS_PATH_FILE;
    // The folders pass runs even after a file stayed, for what it emptied;
    // the record goes only when both passes went through.
    if (finished) finished = recorded ? deleteRecordedFiles(r, name, false) : holdsOnlyLauncherFiles(r->sibling);
    if (recorded && !r->pathTooLong) finished = deleteRecordedFiles(r, name, true) && finished;
    if (finished) {
        if (!removeLeftTemporaries(&r->folders) || !joinPath(r->path, r->sibling, UNFINISHED_FILE_NAME)) {
            r->pathTooLong = true;
            finished = false;
        } else {
            finished = confinedDeleteFile(&r->folders, r->path) &&
                       confinedDeleteFile(&r->folders, r->recordPath);  // the record last
        }
    }
    if (finished) {
        osDeleteLockedFile(mark, r->folders.root, IN_USE_FILE_NAME);
    } else {
        osCloseFile(mark);
    }
    endConfinedFolders(&r->folders);  // first: a folder held open cannot go on Windows
    if (finished) osRemoveFolderAt(parent, name);  // stays when the application left files of its own
    osCloseFolder(parent);
    unlockUnpackDirectory(lock);
}

// The removal set up for unpackDirectory's siblings: the own folder's name
// when it is named like a build identity, else null (nothing to do).
static const char16_t* beginRemoval(Removal* r, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                                    bool (*keepGoing)(void*), void* context) {
    r->identity = identity;
    r->keepGoing = keepGoing;
    r->keepGoingContext = context;
    r->keptCount = r->removableCount = 0;
    r->pathTooLong = false;
    if (!copyBounded(r->parent, unpackDirectory, WIDE_PATH_CAPACITY)) {
        r->pathTooLong = true;
        return nullptr;
    }
    cutAtLastBackslash(r->parent);
    const char16_t* own = unpackDirectory + wideLength(r->parent) + 1;
    return isBuildIdName(own) ? own : nullptr;
}

bool removeOldVersions(Removal* r, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                       bool (*keepGoing)(void*), void* context) {
    const char16_t* own = beginRemoval(r, unpackDirectory, identity, keepGoing, context);
    if (own == nullptr) return !r->pathTooLong;
    bool keepEvery = identity->keepVersions == 0;
    uint32_t limit = keepEvery ? 0 : identity->keepVersions - 1;  // the own folder is the newest
    if (limit > KEEP_VERSIONS_LIMIT) limit = KEEP_VERSIONS_LIMIT;

    // One look at the siblings, each record read once.
    OsDirectoryListing listing = osOpenDirectoryListing(r->parent);
    if (listing == nullptr) return true;
    OsPathKind kind;
    while (!r->pathTooLong && osNextDirectoryEntry(listing, r->listed, PAYLOAD_NAME_CAPACITY, &kind)) {
        if (kind != OS_PATH_FOLDER || !isBuildIdName(r->listed) || wideEqual(r->listed, own)) continue;
        int64_t started = 0;
        RecordState state = joinPath(r->sibling, r->parent, r->listed)
                                ? recordStateOf(&r->lookup, r->sibling, identity->name, r->listed, &started)
                                : RECORD_PATH_TOO_LONG;
        if (state == RECORD_PATH_TOO_LONG) r->pathTooLong = true;
        // A build that never completed is no version to keep. A folder left
        // with only the launcher's files (a first start killed at once, or a
        // removal cut short after its record went) is finished too.
        if (state == RECORD_UNFINISHED || (state == RECORD_NONE && holdsOnlyLauncherFiles(r->sibling))) {
            addRemovable(r, r->listed);
        } else if (state == RECORD_FINISHED && !keepEvery) {
            considerForKeeping(r, r->listed, started, limit);
        }
    }
    osCloseDirectoryListing(listing);
    for (uint32_t i = 0; i < r->removableCount && !r->pathTooLong && keepGoing(context); i++) {
        removeVersion(r, r->removable[i].name, false);
    }
    return !r->pathTooLong;
}

static bool always(void*) { return true; }

bool removeUnfinishedBuild(Removal* r, const char16_t* unpackDirectory, const ApplicationIdentity* identity) {
    const char16_t* own = beginRemoval(r, unpackDirectory, identity, always, nullptr);
    if (own == nullptr) return !r->pathTooLong;
    char16_t name[BUILD_ID_UNITS + 1];
    if (!copyBounded(name, own, BUILD_ID_UNITS + 1)) return false;
    removeVersion(r, name, true);
    return !r->pathTooLong;
}
