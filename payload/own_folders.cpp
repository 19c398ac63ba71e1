#include "own_folders.h"

#include "../os/os.h"
#include "payload_format.h"

static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Where the first folder after an absolute path's anchor ends: "C:\Apps",
// "\\server\share\Apps", "/opt" (an anchor alone is the root).
static size_t firstFolderEnd(const char16_t* path) {
    size_t at = 0;
    if (isSeparator(path[0]) && isSeparator(path[1])) {
        at = 2;  // a share: its server and share name are the anchor
        for (int names = 0; names < 2 && path[at] != 0; names++) {
            while (path[at] != 0 && !isSeparator(path[at])) at++;
            if (isSeparator(path[at])) at++;
        }
    } else if (path[0] != 0 && path[1] == u':') {
        at = isSeparator(path[2]) ? 3 : 2;
    } else if (isSeparator(path[0])) {
        at = 1;
    }
    while (path[at] != 0 && !isSeparator(path[at])) at++;
    return at;
}

// What it made, or found, is judged by makeOwnFolders on the handle opened
// right after.
void createFoldersOnPath(char16_t* path) {
    for (size_t i = 1; path[i] != 0; i++) {
        if (!isSeparator(path[i])) continue;
        char16_t unit = path[i];
        path[i] = 0;
        osCreateDirectory(path);
        path[i] = unit;
    }
    osCreateDirectory(path);
}

static OwnFoldersResult unmade(OsError* error, OsError code) {
    *error = code;
    return OWN_FOLDERS_UNMADE;
}

OwnFoldersResult makeOwnFolders(const char16_t* directory, size_t rootLength, WidePath refused, OsError* error) {
    if (!copyBounded(refused, directory, WIDE_PATH_CAPACITY)) return unmade(error, OS_ERROR_PATH_NOT_FOUND);
    size_t end = rootLength > 0 ? rootLength : firstFolderEnd(directory);
    char16_t cut = refused[end];
    refused[end] = 0;
    OsFolderHandle folder = osOpenFolder(refused, error);
    if (folder == OS_NO_FOLDER && *error == OS_ERROR_PATH_NOT_FOUND) {
        createFoldersOnPath(refused);
        folder = osOpenFolder(refused, error);
    }
    if (folder == OS_NO_FOLDER) return OWN_FOLDERS_UNMADE;
    OsFolderOwner owner = osFolderOwner(folder);
    if (owner == OS_FOLDER_OTHERS) {
        osCloseFolder(folder);
        return OWN_FOLDERS_NOT_OWN;
    }
    refused[end] = cut;
    char16_t name[PAYLOAD_NAME_CAPACITY];
    while (refused[end] != 0) {
        size_t start = end + 1, length = 0;
        while (refused[start + length] != 0 && !isSeparator(refused[start + length])) length++;
        end = start + length;
        if (length == 0) continue;  // a doubled separator
        if (length >= PAYLOAD_NAME_CAPACITY) {
            osCloseFolder(folder);
            return unmade(error, OS_ERROR_PATH_NOT_FOUND);
        }
        for (size_t i = 0; i < length; i++) name[i] = refused[start + i];
        name[length] = 0;
        // Made by path, as the launcher's own folders are (the user's
        // alone): every folder above it was judged already, and no one else
        // can change them.
        cut = refused[end];
        refused[end] = 0;
        OsError made = osCreateDirectory(refused);
        OsFolderHandle inner = osOpenFolderAt(folder, name, error);
        osCloseFolder(folder);
        if (inner == OS_NO_FOLDER) return made == OS_ERROR_NONE || made == OS_ERROR_EXISTS ? OWN_FOLDERS_UNMADE : unmade(error, made);
        folder = inner;
        if (osFolderOwner(folder) != OS_FOLDER_OWN) {
            osCloseFolder(folder);
            return OWN_FOLDERS_NOT_OWN;
        }
        refused[end] = cut;
    }
    osCloseFolder(folder);
    return OWN_FOLDERS_DONE;
}
