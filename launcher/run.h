// The launcher's run sequence, from the entry point to the child's exit code.
#pragma once
#include <cstdint>

int32_t runLauncher(const char16_t* argument0);
