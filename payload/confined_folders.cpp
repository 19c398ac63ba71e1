/*
 * Turns a path into an open handle of the folder that holds its last name, then creates, replaces,
 * deletes, removes or lists relative to that handle. folderOf is the shared walk: it checks the
 * path against the root's text, opens the root if it is not open yet, and goes down one component
 * at a time, reusing the open chain as far as the path matches it. A walk may close folders of the
 * chain, so a handle it returned must not be used after another walk. beginConfinedFolders has to
 * come first and endConfinedFolders last.
 */
#include "confined_folders.h"

#include <cstring>

#include "payload_format.h"

static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Opens and closes nothing. root and depth are simply overwritten, so a struct still in use must
// go through endConfinedFolders first or its handles are lost.
void beginConfinedFolders(ConfinedFolders* folders, const WidePath& rootPath) {
    memcpy(folders->rootPath, rootPath, sizeof folders->rootPath);
    folders->rootLength = wideLength(rootPath);
    folders->root = OS_NO_FOLDER;
    folders->chainPath[0] = 0;
    folders->depth = 0;
}

bool holdConfinedRoot(ConfinedFolders* folders, OsFolderHandle parent, const char16_t* name) {
    OsError error = OS_ERROR_NONE;
    // A root that is already open is kept and name is not looked at, so this has to run before the
    // first walk to have an effect.
    if (folders->root == OS_NO_FOLDER) folders->root = osOpenFolderAt(parent, name, &error);
    return folders->root != OS_NO_FOLDER;
}

// Closes the chain's folders from `keep` down.
static void cutChain(ConfinedFolders* folders, size_t keep) {
    while (folders->depth > keep) osCloseFolder(folders->chain[--folders->depth]);
    // The text must end where the last kept folder's name ends: with "a\bc\d" and chainEnds 1, 4,
    // 6, a keep of 2 puts the 0 unit at 4 and leaves "a\bc".
    folders->chainPath[keep == 0 ? 0 : folders->chainEnds[keep - 1]] = 0;
}

// rootPath stays, so a later walk would open the root again by its path.
void endConfinedFolders(ConfinedFolders* folders) {
    cutChain(folders, 0);
    osCloseFolder(folders->root);
    folders->root = OS_NO_FOLDER;
}

bool liesBelowRoot(const ConfinedFolders* folders, const char16_t* path) {
    // The comparison is exact, in case and in the kind of separator. A path shorter than the root
    // differs at its 0 unit, so nothing behind its end is read.
    for (size_t i = 0; i < folders->rootLength; i++) {
        if (path[i] != folders->rootPath[i]) return false;
    }
    // With the root "C:\app", "C:\app\x" passes, while "C:\apple", "C:\app" and "C:\app\" do not.
    return isSeparator(path[folders->rootLength]) && path[folders->rootLength + 1] != 0;
}

// Whether the chain's folder `level` is named by relative's first `end` units.
static bool chainMatches(const ConfinedFolders* folders, size_t level, const char16_t* relative, size_t end) {
    // Equal ends do not suffice: the whole text from the root down is compared, separators
    // included. After "a\b", the path "a/b/f" reuses a but opens b again.
    if (folders->chainEnds[level] != end) return false;
    for (size_t i = 0; i < end; i++) {
        if (folders->chainPath[i] != relative[i]) return false;
    }
    return true;
}

// The folder of the path's last name, walked down from the root; the chain
// keeps every folder on the way (as far as the walk came, when it failed),
// so the next path opens only what it does not share. "" and "." stand for
// the folder they are in, as the system reads a path.
static OsFolderHandle folderOf(ConfinedFolders* folders, const char16_t* path, const char16_t** name,
                               OsError* error) {
    if (!liesBelowRoot(folders, path)) return *error = OS_ERROR_ACCESS_DENIED, OS_NO_FOLDER;
    const char16_t* relative = path + folders->rootLength + 1;
    size_t end = 0;  // where the last separator of relative stands, + 1
    // For "a\b\f.txt" end becomes 4 and the name "f.txt". A name right in the root leaves end at
    // 0, so the walk below is skipped.
    for (size_t i = 0; relative[i] != 0; i++) {
        if (isSeparator(relative[i])) end = i + 1;
    }
    *name = relative + end;
    if (folders->root == OS_NO_FOLDER) {
        folders->root = osOpenFolder(folders->rootPath, error);
        if (folders->root == OS_NO_FOLDER) return OS_NO_FOLDER;
    }
    size_t level = 0, start = 0;
    char16_t* component = folders->component;
    while (start < end) {
        // The unit at end - 1 is a separator, so the last component stops there and next becomes
        // exactly end.
        size_t length = 0;
        while (start + length + 1 < end && !isSeparator(relative[start + length])) length++;
        size_t next = start + length + 1;
        bool here = length == 0 || (length == 1 && relative[start] == u'.');
        if (!here) {
            if (level < folders->depth && chainMatches(folders, level, relative, start + length)) {
                level++;
            } else {
                // Cutting before anything can fail leaves the chain a correct beginning of this
                // path, and closes the handle that chain[level] would otherwise overwrite.
                cutChain(folders, level);
                // Keeps chain, chainEnds and component within their arrays; the + 1 is the 0 unit.
                if (level == CONFINED_DEPTH || length + 1 > PAYLOAD_NAME_CAPACITY) {
                    return *error = OS_ERROR_ACCESS_DENIED, OS_NO_FOLDER;
                }
                for (size_t i = 0; i < length; i++) component[i] = relative[start + i];
                component[length] = 0;
                OsFolderHandle parent = level == 0 ? folders->root : folders->chain[level - 1];
                OsFolderHandle opened = osOpenFolderAt(parent, component, error);
                if (opened == OS_NO_FOLDER) return OS_NO_FOLDER;
                // Copying starts at the parent's end, not at start, so that skipped parts are kept
                // too: for "a\.\b" the units from 1 to 4 are copied, and chainPath matches
                // relative unit for unit.
                for (size_t i = level == 0 ? 0 : folders->chainEnds[level - 1]; i < start + length; i++) {
                    folders->chainPath[i] = relative[i];
                }
                folders->chainPath[start + length] = 0;
                folders->chain[level] = opened;
                folders->chainEnds[level] = start + length;
                // Raised only once the folder is open and recorded, so depth counts nothing but
                // open handles.
                folders->depth = ++level;
            }
        }
        start = next;
    }
    // The chain may reach deeper than level: after "a\b\f", the path "a\g" returns a's handle and
    // leaves b open.
    return level == 0 ? folders->root : folders->chain[level - 1];
}

OsError confinedCreateFolder(ConfinedFolders* folders, const char16_t* path) {
    const char16_t* name;
    OsError error = OS_ERROR_NONE;
    OsFolderHandle parent = folderOf(folders, path, &name, &error);
    return parent == OS_NO_FOLDER ? error : osCreateFolderAt(parent, name);
}

OsFile confinedCreateNewFile(ConfinedFolders* folders, const char16_t* path, OsError* error) {
    const char16_t* name;
    OsFolderHandle folder = folderOf(folders, path, &name, error);
    return folder == OS_NO_FOLDER ? OS_INVALID_FILE : osCreateNewFileAt(folder, name, error);
}

bool confinedReplaceFile(ConfinedFolders* folders, const char16_t* from, const char16_t* to) {
    const char16_t* toName;
    OsError error = OS_ERROR_NONE;
    // This walk also opens the root, whose handle the replace needs for from.
    OsFolderHandle toFolder = folderOf(folders, to, &toName, &error);
    if (toFolder == OS_NO_FOLDER || !liesBelowRoot(folders, from)) return false;
    const char16_t* fromName = from + folders->rootLength + 1;
    for (const char16_t* unit = fromName; *unit != 0; unit++) {
        // A from with folders in it would be resolved from the root's handle without the walk, so
        // it is refused.
        if (isSeparator(*unit)) return false;
    }
    return osReplaceFileAt(folders->root, fromName, toFolder, toName);
}

bool confinedDeleteFile(ConfinedFolders* folders, const char16_t* path) {
    const char16_t* name;
    OsError error = OS_ERROR_NONE;
    OsFolderHandle folder = folderOf(folders, path, &name, &error);
    if (folder == OS_NO_FOLDER) return error == OS_ERROR_PATH_NOT_FOUND;
    return osDeleteFileAt(folder, name);
}

// A folder held open cannot go on Windows until its handle is closed: the
// chain is cut at its parent first.
bool confinedRemoveFolder(ConfinedFolders* folders, const char16_t* path) {
    const char16_t* name;
    OsError error = OS_ERROR_NONE;
    OsFolderHandle parent = folderOf(folders, path, &name, &error);
    if (parent == OS_NO_FOLDER) return error == OS_ERROR_PATH_NOT_FOUND;
    // When the parent is the root no level matches, hence the separate test below. To remove "a\b"
    // while "a\b\c" is open, a is found at level 0 and the cut to 1 closes c and b but keeps a,
    // which the removal still needs.
    size_t level = 0;
    while (level < folders->depth && folders->chain[level] != parent) level++;
    cutChain(folders, parent == folders->root ? 0 : level + 1);
    return osRemoveFolderAt(parent, name);
}

bool confinedListFolderOf(ConfinedFolders* folders, const char16_t* path, OsEntryStateCallback each, void* context) {
    const char16_t* name;
    OsError error = OS_ERROR_NONE;
    OsFolderHandle folder = folderOf(folders, path, &name, &error);
    return folder != OS_NO_FOLDER && osListFolderStates(folder, each, context);
}
