// The launcher's run sequence, from the entry point to the child's exit code.
#pragma once
#include <cstdint>

// argument0: the launcher's first argument, or null when the entry point
// could not read it (the start then ends abnormally).
int32_t runLauncher(const char16_t* argument0);
