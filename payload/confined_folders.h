// Paths below a root folder, reached from the root's handle one folder at a
// time and never through a link. The root itself, and the folders that lead
// to it, may be links (a moved profile folder). What the unpacking and the
// removal of old versions make, rename and delete below their folder goes
// through here, so a folder swapped for a link between a check and a write
// cannot redirect the write: every step is taken from a handle, and a link
// on the way refuses it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "payload_format.h"

// A name below the root has at most this many folders (1,023 units).
constexpr size_t CONFINED_DEPTH = 512;

// The open handles: the root's once first needed, and those of the folders
// on the way to the latest path's folder, kept for the next path
// (consecutive entries mostly share their folders). One thread.
struct ConfinedFolders {
    WidePath rootPath;
    size_t rootLength;
    OsFolderHandle root;
    WidePath chainPath;                     // the folders of the chain, below the root
    OsFolderHandle chain[CONFINED_DEPTH];   // chain[i]: the folder that chainPath ends at chainEnds[i]
    size_t chainEnds[CONFINED_DEPTH];
    size_t depth;
    char16_t component[PAYLOAD_NAME_CAPACITY];  // the name of the folder being opened
};

// The root is a WidePath, so it always fits.
void beginConfinedFolders(ConfinedFolders* folders, const WidePath& rootPath);
// Opens the root now, as the entry `name` of the folder `parent` and never
// through a link (else it is opened by its path when first needed): every
// call below then reaches that folder, wherever its name leads later. False
// when it cannot be opened.
bool holdConfinedRoot(ConfinedFolders* folders, OsFolderHandle parent, const char16_t* name);
void endConfinedFolders(ConfinedFolders* folders);  // closes what is open
// Whether path names something below the root (separator, then a name).
bool liesBelowRoot(const ConfinedFolders* folders, const char16_t* path);

// As their os counterparts, for paths below the root. A folder on the way
// that is missing gives OS_ERROR_PATH_NOT_FOUND, one that is a link or no
// folder OS_ERROR_ACCESS_DENIED.
OsError confinedCreateFolder(ConfinedFolders* folders, const char16_t* path);
OsFile confinedCreateNewFile(ConfinedFolders* folders, const char16_t* path, OsError* error);
// from must lie right in the root (the launcher's temporary files do).
bool confinedReplaceFile(ConfinedFolders* folders, const char16_t* from, const char16_t* to);
// True when the file is gone: deleted, missing, or below a missing folder.
// False when it stays: a link or no regular file, or a link on the way.
bool confinedDeleteFile(ConfinedFolders* folders, const char16_t* path);
// Removes the empty folder at path; true when it is gone.
bool confinedRemoveFolder(ConfinedFolders* folders, const char16_t* path);
// Lists the states of the entries of the folder that holds the name at path
// (osListFolderStates), reached as above; false when it cannot be reached
// or listed.
bool confinedListFolderOf(ConfinedFolders* folders, const char16_t* path, OsEntryStateCallback each, void* context);
