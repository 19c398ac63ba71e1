// The launcher's run sequence, from the entry point to the child's exit code.
#pragma once
#include <cstdint>

// arguments->first is null when the entry point could not read the
// launcher's first argument (the start then ends abnormally).
struct LauncherArguments;
int32_t runLauncher(const LauncherArguments* arguments);
