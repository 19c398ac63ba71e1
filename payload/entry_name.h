// The rules an entry name must meet before the launcher writes it: it stays
// below the unpack directory and names no device. The launcher, the packer's
// own checks, extract and verify all apply these same functions.
#pragma once
#include <cstddef>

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
