// The executable bit of the unpacked files, where the system has one.
#pragma once

#include "../paths/wide_string.h"
#include "../payload/entry_index.h"

// The room the marking reads the index and joins each path in.
struct ExecutableMarking {
    IndexEntry entry;
    WidePath path;
};

// Marks the main program executable, and every entry the executable-bits
// record names (when it matches the entry index), below the unpack
// directory; files already marked are left as they are. Nothing is done
// where the system has no such bit. False when an entry's path would not fit
// (the marking stops there).
[[nodiscard]] bool restoreExecutableBits(ExecutableMarking* m, const char16_t* unpackDirectory,
                                         const char16_t* childProgram);
