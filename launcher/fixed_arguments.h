// The arguments the application's build fixed (RT_RCDATA 31), placed before
// the user's own: a runtime's script, say "{APP_DIR}\app\main.js". A launcher
// without the resource passes the user's arguments alone.
#pragma once
#include <cstddef>

#include "../payload/carried_text.h"
#include "command_line.h"

// The arguments as the resource holds them.
struct FixedArguments {
    char16_t units[FIXED_ARGUMENTS_UNITS];
    size_t count;  // units of every argument with its NUL unit
};

// Reads the resource into *fixed. False when it is there but malformed
// (readFixedArgumentsResource).
bool readFixedArguments(FixedArguments* fixed);

// Adds each argument to the child's, {APP_DIR} expanded to the unpack
// directory.
struct ChildArguments;
void appendFixedArguments(ChildArguments* child, const FixedArguments* fixed, const char16_t* unpackDirectory);
