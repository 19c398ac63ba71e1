// The os seam's folders by handle, for the fake system (fake_os.cpp) the
// unit tests and the fuzzer run on: a handle is the folder's path, and each
// call joins the name to it and makes the system's own path call. Nothing
// swaps what stands at a name in this system, so a path reaches what a
// handle would; a link on the way is still refused where a folder is opened.
#include <string>

#include "../../os/os.h"

static std::u16string joined(OsFolderHandle folder, const char16_t* name) {
    return *(const std::u16string*)folder + u"\\" + name;
}

static OsFolderHandle folderAt(const std::u16string& path, OsError* error) {
    OsPathKind kind = osPathKind(path.c_str());
    if (kind == OS_PATH_FOLDER) return new std::u16string(path);
    *error = kind == OS_PATH_MISSING ? OS_ERROR_PATH_NOT_FOUND : OS_ERROR_ACCESS_DENIED;
    return OS_NO_FOLDER;
}

// The root may be a link: the fakes keep no target, so it counts as a folder.
OsFolderHandle osOpenFolder(const char16_t* path, OsError* error) {
    if (osPathKind(path) == OS_PATH_LINK) return new std::u16string(path);
    return folderAt(path, error);
}

OsFolderHandle osOpenFolderAt(OsFolderHandle parent, const char16_t* name, OsError* error) {
    return folderAt(joined(parent, name), error);
}

void osCloseFolder(OsFolderHandle folder) { delete (std::u16string*)folder; }

OsError osCreateFolderAt(OsFolderHandle parent, const char16_t* name) { return osCreateDirectory(joined(parent, name).c_str()); }

OsFile osCreateNewFileAt(OsFolderHandle folder, const char16_t* name, OsError* error) {
    return osCreateNewFile(joined(folder, name).c_str(), error);
}

bool osReplaceFileAt(OsFolderHandle fromFolder, const char16_t* from, OsFolderHandle toFolder, const char16_t* to) {
    return osReplaceFile(joined(fromFolder, from).c_str(), joined(toFolder, to).c_str());
}

bool osDeleteFileAt(OsFolderHandle folder, const char16_t* name) {
    std::u16string path = joined(folder, name);
    OsPathKind kind = osPathKind(path.c_str());
    return kind == OS_PATH_MISSING || (kind == OS_PATH_FILE && osDeleteFileNoFollow(path.c_str()));
}

bool osRemoveFolderAt(OsFolderHandle parent, const char16_t* name) {
    return osRemoveEmptyDirectory(joined(parent, name).c_str());
}
