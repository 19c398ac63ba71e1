// The rules an entry name must meet before the launcher writes it: it stays
// below the unpack directory and names no device. The launcher, the packer's
// own checks, extract and verify all apply these same functions.
#pragma once
#include <cstddef>

#include "payload_format.h"

// A component Windows maps to a device wherever it stands in a path: CON,
// PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (and the forms with the superscript
// digits 1, 2 and 3), CONIN$ and CONOUT$; in any case, with or without an
// extension, trailing dots and spaces ignored.
bool isDeviceComponent(const char16_t* component, size_t length);

// A name stays below the unpack directory: no drive, no stream or device
// colon, no root, and no component that climbs.
bool isContainedName(const char16_t* name);

// What the launcher accepts: a contained name with no device component.
bool isUnpackableName(const char16_t* name);

// What is wrong with a name the packer is given, the first fault in the
// order of the list; the packer words each (payload_writer.cpp for an entry
// name, unpack_dir.cpp for a folder name).
enum NameFault {
    NAME_FAULT_NONE,
    NAME_FAULT_EMPTY,
    NAME_FAULT_TOO_LONG,           // an entry name over MAX_ENTRY_NAME_UNITS, a folder name over 255 units
    NAME_FAULT_LAUNCHER_FILE,      // an entry name beginning ".quorlin-", the launcher's own files' prefix
    NAME_FAULT_DOT_COMPONENT,      // an entry name's component that is empty, "." or ".."
    NAME_FAULT_DOTS_AND_SPACES,    // a folder name of dots and spaces only
    NAME_FAULT_FORBIDDEN_UNIT,     // isForbiddenNameUnit (a folder name's '{' too: a template would read a variable)
    NAME_FAULT_TRAILING_DOT_OR_SPACE,  // a component that ends so, which Windows drops
    NAME_FAULT_DEVICE,             // a component Windows maps to a device
};

constexpr size_t MAX_ENTRY_NAME_UNITS = PAYLOAD_NAME_CAPACITY - 1;  // the launcher's buffer, less the 0 unit
constexpr size_t MAX_FOLDER_NAME_UNITS = 255;

// An entry name (length units, then a 0 unit) by the rules the packer packs
// by: components separated by backslashes.
NameFault entryNameFault(const char16_t* name, size_t length);
// One folder name: the application's name, a template's component.
NameFault folderNameFault(const char16_t* name, size_t length);

// A unit Windows does not allow in the name of a file or folder: the control
// units and <>:"/\|?*. The launcher writes what it is given and lets Windows
// refuse; the packer refuses such names before they are packed.
bool isForbiddenNameUnit(char16_t unit);

// The one case folding for names, used by the launcher, the packer and
// verify: a unit folds to the upper case of its lower case (Unicode's simple
// mappings over the whole BMP), erring towards equal where Windows' own
// table may differ (the Kelvin sign folds with K). Surrogates fold to
// themselves.
char16_t foldNameUnit(char16_t unit);

// A key that is equal for two names Windows may resolve to one file: every
// unit folded as above, "/" read as "\", trailing dots and spaces of each
// component dropped. folded holds as many units as name, terminator
// included; returns the key's length.
size_t foldEntryName(const char16_t* name, char16_t* folded);
