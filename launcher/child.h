// Starting and supervising the child program.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "../payload/payload_format.h"
#include "command_line.h"
#include "messages.h"

constexpr uint32_t CONSOLE_GRACE_MILLISECONDS = 5000;
constexpr size_t LAUNCHER_DIRECTORY_CAPACITY = 4097;

// What starting the child keeps: the launcher's own path and folder for
// the child's environment, and the program's path as it is started.
struct ChildStart {
    const char16_t* argument0;  // the launcher's first argument, as its caller wrote it
    char16_t launcherPath[LAUNCHER_DIRECTORY_CAPACITY];  // read from the system once
    char16_t launcherDirectory[LAUNCHER_DIRECTORY_CAPACITY];
    char16_t program[CHILD_PROGRAM_PATH_CAPACITY];
};

// Starts the child (the main program at childProgram, below unpackDirectory)
// with the arguments built for it, calls whileChildRuns (when given) with
// context while it runs, waits for it and gives its exit code. False, with *failure
// filled and no child started, when it cannot start.
[[nodiscard]] bool launchChild(ChildStart* start, const ChildArguments* arguments, const char16_t* unpackDirectory,
                               const char16_t* childProgram, int32_t* exitCode, StartFailure* failure,
                               void (*whileChildRuns)(OsProcess child, void* context) = nullptr,
                               void* context = nullptr);
bool onConsoleControl(OsEvent event);
