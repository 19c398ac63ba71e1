// The launcher's run sequence, from the entry point to the child's exit code.
#pragma once
#include <cstdint>

struct LauncherArguments;
int32_t runLauncher(const LauncherArguments* arguments);
