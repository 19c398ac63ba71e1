// Starting and supervising the child program.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "messages.h"

constexpr uint32_t CONSOLE_GRACE_MILLISECONDS = 5000;

// The C runtime's first argument, as the launcher's caller wrote it.
extern const char16_t* launcherArgument0;

// Starts the child (the main program at childProgram, below unpackDirectory),
// calls whileChildRuns (when given) while it runs, waits for it and gives its
// exit code. False, with *failure filled and no child started, when it
// cannot start.
[[nodiscard]] bool launchChild(const char16_t* unpackDirectory, const char16_t* childProgram, int32_t* exitCode,
                               StartFailure* failure, void (*whileChildRuns)(OsProcess child) = nullptr);
bool onConsoleControl(uint32_t event);
