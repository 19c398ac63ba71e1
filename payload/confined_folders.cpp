#include "confined_folders.h"

#include "payload_format.h"

static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

void beginConfinedFolders(ConfinedFolders* folders, const char16_t* rootPath) {
    copyBounded(folders->rootPath, rootPath, WIDE_PATH_CAPACITY);
    folders->rootLength = wideLength(rootPath);
    folders->root = OS_NO_FOLDER;
    folders->last = OS_NO_FOLDER;
    folders->lastFolder[0] = 0;
}

static void forgetLast(ConfinedFolders* folders) {
    osCloseFolder(folders->last);
    folders->last = OS_NO_FOLDER;
    folders->lastFolder[0] = 0;
}

void endConfinedFolders(ConfinedFolders* folders) {
    forgetLast(folders);
    osCloseFolder(folders->root);
    folders->root = OS_NO_FOLDER;
}

bool liesBelowRoot(const ConfinedFolders* folders, const char16_t* path) {
    for (size_t i = 0; i < folders->rootLength; i++) {
        if (path[i] != folders->rootPath[i]) return false;
    }
    return isSeparator(path[folders->rootLength]) && path[folders->rootLength + 1] != 0;
}

// "" and "." stand for the folder they are in, as the system reads a path.
static bool isThisFolder(const char16_t* component) {
    return component[0] == 0 || (component[0] == u'.' && component[1] == 0);
}

// The folder of the path's last name, walked down from the root; with
// `cached` it becomes the one kept open (the caller must not close it),
// else the caller closes it unless it is the root.
static OsFolderHandle folderOf(ConfinedFolders* folders, const char16_t* path, const char16_t** name, uint32_t* error,
                         bool cached) {
    if (!liesBelowRoot(folders, path)) return *error = OS_ERROR_ACCESS_DENIED, OS_NO_FOLDER;
    const char16_t* relative = path + folders->rootLength + 1;
    size_t end = 0;  // where the last separator of relative stands, + 1
    for (size_t i = 0; relative[i] != 0; i++) {
        if (isSeparator(relative[i])) end = i + 1;
    }
    *name = relative + end;
    if (folders->root == OS_NO_FOLDER) {
        folders->root = osOpenFolder(folders->rootPath, error);
        if (folders->root == OS_NO_FOLDER) return OS_NO_FOLDER;
    }
    if (end == 0) return folders->root;
    size_t folderUnits = end - 1;
    if (cached && folders->last != OS_NO_FOLDER && wideLength(folders->lastFolder) == folderUnits) {
        bool same = true;
        for (size_t i = 0; i < folderUnits && same; i++) same = folders->lastFolder[i] == relative[i];
        if (same) return folders->last;
    }
    static char16_t component[PAYLOAD_NAME_CAPACITY];
    OsFolderHandle current = folders->root;
    for (size_t start = 0; start < end;) {
        size_t length = 0;
        while (start + length < folderUnits && !isSeparator(relative[start + length])) length++;
        if (length + 1 > PAYLOAD_NAME_CAPACITY) length = PAYLOAD_NAME_CAPACITY - 1;  // no such name: refused below
        for (size_t i = 0; i < length; i++) component[i] = relative[start + i];
        component[length] = 0;
        start += length + 1;
        if (isThisFolder(component)) continue;
        OsFolderHandle next = osOpenFolderAt(current, component, error);
        if (current != folders->root) osCloseFolder(current);
        if (next == OS_NO_FOLDER) return OS_NO_FOLDER;
        current = next;
    }
    if (cached && current != folders->root) {
        forgetLast(folders);
        folders->last = current;
        for (size_t i = 0; i < folderUnits; i++) folders->lastFolder[i] = relative[i];
        folders->lastFolder[folderUnits] = 0;
    }
    return current;
}

uint32_t confinedCreateFolder(ConfinedFolders* folders, const char16_t* path) {
    const char16_t* name;
    uint32_t error = 0;
    OsFolderHandle parent = folderOf(folders, path, &name, &error, true);
    return parent == OS_NO_FOLDER ? error : osCreateFolderAt(parent, name);
}

OsFile confinedCreateNewFile(ConfinedFolders* folders, const char16_t* path, uint32_t* error) {
    const char16_t* name;
    OsFolderHandle folder = folderOf(folders, path, &name, error, true);
    return folder == OS_NO_FOLDER ? OS_INVALID_FILE : osCreateNewFileAt(folder, name, error);
}

bool confinedReplaceFile(ConfinedFolders* folders, const char16_t* from, const char16_t* to) {
    const char16_t *fromName, *toName;
    uint32_t error = 0;
    OsFolderHandle toFolder = folderOf(folders, to, &toName, &error, true);
    if (toFolder == OS_NO_FOLDER) return false;
    OsFolderHandle fromFolder = folderOf(folders, from, &fromName, &error, false);
    if (fromFolder == OS_NO_FOLDER) return false;
    bool replaced = osReplaceFileAt(fromFolder, fromName, toFolder, toName);
    if (fromFolder != folders->root) osCloseFolder(fromFolder);
    return replaced;
}

bool confinedDeleteFile(ConfinedFolders* folders, const char16_t* path) {
    const char16_t* name;
    uint32_t error = 0;
    OsFolderHandle folder = folderOf(folders, path, &name, &error, true);
    if (folder == OS_NO_FOLDER) return error == OS_ERROR_PATH_NOT_FOUND;
    return osDeleteFileAt(folder, name);
}

// A folder held open cannot go on Windows until its handle is closed: the
// kept one is let go first.
bool confinedRemoveFolder(ConfinedFolders* folders, const char16_t* path) {
    forgetLast(folders);
    const char16_t* name;
    uint32_t error = 0;
    OsFolderHandle parent = folderOf(folders, path, &name, &error, false);
    if (parent == OS_NO_FOLDER) return error == OS_ERROR_PATH_NOT_FOUND;
    bool removed = osRemoveFolderAt(parent, name);
    if (parent != folders->root) osCloseFolder(parent);
    return removed;
}
