// The arguments the application's build fixed (RT_RCDATA 31), placed before
// the user's own: a runtime's script, say "{APP_DIR}\app\main.js". A launcher
// without the resource passes the user's arguments alone.
#pragma once

// Reads the resource into the launcher's own buffer. False when it is there
// but malformed (readFixedArgumentsResource).
bool readFixedArguments();

// Adds each argument to the child's, {APP_DIR} expanded to the unpack
// directory.
struct ChildArguments;
void appendFixedArguments(ChildArguments* child, const char16_t* unpackDirectory);
