// Starting and supervising the child program.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "messages.h"

constexpr uint32_t CONSOLE_GRACE_MILLISECONDS = 5000;

// The C runtime's first argument, as the launcher's caller wrote it.
extern const char16_t* launcherArgument0;

// Starts the child (the main program at childProgram, below unpackDirectory,
// the fixed arguments before the user's), calls whileChildRuns (when given)
// with context while it runs, waits for it and gives its exit code. False,
// with *failure filled and no child started, when it cannot start.
struct FixedArguments;
[[nodiscard]] bool launchChild(const char16_t* unpackDirectory, const char16_t* childProgram, FixedArguments* fixed,
                               int32_t* exitCode, StartFailure* failure,
                               void (*whileChildRuns)(OsProcess child, void* context) = nullptr,
                               void* context = nullptr);
bool onConsoleControl(uint32_t event);
