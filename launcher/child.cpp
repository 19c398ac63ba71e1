#include "child.h"

#include "../paths/environment.h"
#include "../paths/wide_string.h"
#include "../payload/child_path.h"
#include "../payload/payload_format.h"
#include "command_line.h"
#include "messages.h"
#include "../os/os.h"

constexpr size_t LAUNCHER_DIRECTORY_CAPACITY = 4097;

const char16_t* launcherArgument0;
static char16_t launcherPathForDirectory[LAUNCHER_DIRECTORY_CAPACITY];
static char16_t launcherDirectory[LAUNCHER_DIRECTORY_CAPACITY];
static OsProcess childProcess;  // guarded by the child lock

static bool refuse(StartFailure* failure, StartFailureKind kind, int32_t systemError, const char16_t* path) {
    *failure = {kind, systemError, path, 0};
    return false;
}

bool launchChild(const char16_t* unpackDirectory, const char16_t* childProgram, FixedArguments* fixed,
                 int32_t* exitCode, StartFailure* failure, void (*whileChildRuns)(OsProcess child, void* context),
                 void* context) {
    if (launcherPathForDirectory[0] == 0) {
        osGetModuleFileName(launcherPathForDirectory, LAUNCHER_DIRECTORY_CAPACITY);
    }
    if (!copyBounded(launcherDirectory, launcherPathForDirectory, LAUNCHER_DIRECTORY_CAPACITY)) {
        return refuse(failure, FAILURE_PATH_TOO_LONG, 0, nullptr);
    }
    cutAtLastBackslash(launcherDirectory);
    setEnvironmentValue("BELVAK_ONEFILE_DIRECTORY", launcherDirectory);
    setEnvironmentValue("BELVAK_ORIGINAL_ARGV0", launcherArgument0);
    // The markers above keep their names and meaning; the unpack directory
    // gets a name of our own, the one fixed arguments know as {APP_DIR}.
    setEnvironmentValue("QUORLIN_APP_DIR", unpackDirectory);

    OsStandardHandles handles;
    osGetStandardHandles(&handles);
    size_t units = 0;
    int32_t splitError = 0;
    CommandLineBuild built = buildChildCommandLine(unpackDirectory, fixed, &units, &splitError);
    if (built == COMMAND_LINE_UNSPLIT) return refuse(failure, FAILURE_LAUNCH_FAILED, splitError, nullptr);
    if (built == COMMAND_LINE_NO_OWN_PATH) return refuse(failure, FAILURE_OWN_PATH_UNKNOWN, 0, nullptr);

    // A path too long to start is started by its short form.
    static char16_t program[CHILD_PROGRAM_PATH_CAPACITY];
    if (!startablePath(childProgram, program, CHILD_PROGRAM_PATH_CAPACITY)) {
        return refuse(failure, FAILURE_CHILD_PATH_TOO_LONG, 0, childProgram);
    }
    uint32_t error = 0;
    OsProcess process = osStartProcess(program, childCommandLine, &handles, &error);
    if (process == nullptr) return refuse(failure, FAILURE_LAUNCH_FAILED, (int32_t)error, nullptr);
    osLockChild();
    childProcess = process;
    osUnlockChild();

    if (whileChildRuns != nullptr) whileChildRuns(process, context);
    osWaitForProcess(process, OS_WAIT_FOREVER);

    osLockChild();
    uint32_t code = EXIT_CHILD_CODE_UNREADABLE;  // kept when the code cannot be read
    osGetProcessExitCode(process, &code);
    osCloseProcess(process);
    childProcess = nullptr;
    osUnlockChild();
    *exitCode = (int32_t)code;
    return true;
}

// Runs on a thread of the system's for each console event. Always answers
// "not handled", so the system's default processing then ends the launcher.
bool onConsoleControl(uint32_t event) {
    bool actedOn = event == 0 || event == 1 || event == 2 || event == 5 || event == 6;
    if (!actedOn) return false;
    osLockChild();
    if (childProcess != nullptr && !osWaitForProcess(childProcess, CONSOLE_GRACE_MILLISECONDS)) {
        osTerminateProcess(childProcess, 0);
    }
    osUnlockChild();
    return false;
}
