// The arguments the application's build fixed (RT_RCDATA 31), placed before
// the user's own: a runtime's script, say "{APP_DIR}\app\main.js". A launcher
// without the resource passes the user's arguments alone.
#pragma once
#include <cstddef>

#include "../payload/carried_text.h"
#include "command_line.h"

// The arguments as the resource holds them, and the room one is expanded in.
struct FixedArguments {
    char16_t units[FIXED_ARGUMENTS_UNITS];
    size_t count;  // units of every argument with its NUL unit
    char16_t expanded[CHILD_COMMAND_LINE_CAPACITY];
};

// Reads the resource into *fixed. False when it is there but malformed
// (readFixedArgumentsResource).
bool readFixedArguments(FixedArguments* fixed);

// Appends each argument to the child's command line, a space before each,
// {APP_DIR} expanded to the unpack directory and quoted like the user's.
void appendFixedArguments(FixedArguments* fixed, const char16_t* unpackDirectory);
