// The unpack directory is the user's own from the template's root down:
// every folder on the way is made where missing and checked on its open
// handle, so that no other user can have made it first, or may add, swap or
// rename anything in it, between this start's checks and the application's
// run. The root (the folder the template's leading variable names: the
// user's cache or profile folder, the system's temporary folder, the
// executable's folder) may be the system's: a folder only the system may
// change, or a sticky one like /tmp, where others may add names of their own
// but never rename or delete this user's. Every folder below it must be the
// user's own and writable by no one else. What leads to the root is the
// user's choice (HOME, TMPDIR) and is not looked at.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../os/os.h"
#include "../paths/wide_string.h"

enum OwnFoldersResult {
    OWN_FOLDERS_DONE,
    OWN_FOLDERS_NOT_OWN,  // *refused: the first folder that is not the user's own (or, the root, the system's)
    OWN_FOLDERS_UNMADE,   // *refused: a folder that could not be made or opened; *error: why
};

// rootLength: the units of directory that the root takes (0: the first
// folder of an absolute template, "C:\Apps" or "/opt", is the root). On
// failure refused receives the folder to name.
OwnFoldersResult makeOwnFolders(const char16_t* directory, size_t rootLength, WidePath refused, OsError* error);

// Makes path and every missing folder above it, level by level, by path
// (the launcher's own folders: the user's alone); what it could not make is
// found by whoever opens it next. path is cut and restored in place.
void createFoldersOnPath(char16_t* path);
