#include "child.h"

#include "../paths/environment.h"
#include "../paths/wide_string.h"
#include "../payload/child_path.h"
#include "command_line.h"
#include "messages.h"
#include "../os/os.h"

// Reached by the console handler, which the system calls with nothing of
// the launcher's; guarded by the child lock.
static OsProcess childProcess;

static bool refuse(StartFailure* failure, StartFailureKind kind, int32_t systemError, const char16_t* path) {
    *failure = {kind, systemError, path, 0};
    return false;
}

bool launchChild(ChildStart* start, const ChildArguments* arguments, const char16_t* unpackDirectory,
                 const char16_t* childProgram, int32_t* exitCode, StartFailure* failure,
                 void (*whileChildRuns)(OsProcess child, void* context), void* context) {
    if (start->launcherPath[0] == 0) osGetModuleFileName(start->launcherPath, LAUNCHER_DIRECTORY_CAPACITY);
    if (!copyBounded(start->launcherDirectory, start->launcherPath, LAUNCHER_DIRECTORY_CAPACITY)) {
        return refuse(failure, FAILURE_PATH_TOO_LONG, 0, nullptr);
    }
    cutAtLastBackslash(start->launcherDirectory);
    setEnvironmentValue("BELVAK_ONEFILE_DIRECTORY", start->launcherDirectory);
    setEnvironmentValue("BELVAK_ORIGINAL_ARGV0", start->argument0);
    // The markers above keep their names and meaning; the unpack directory
    // gets a name of our own, the one fixed arguments know as {APP_DIR}.
    setEnvironmentValue("QUORLIN_APP_DIR", unpackDirectory);

    OsStandardHandles handles;
    osGetStandardHandles(&handles);
    // A path too long to start is started by its short form.
    if (!startablePath(childProgram, start->program, CHILD_PROGRAM_PATH_CAPACITY)) {
        return refuse(failure, FAILURE_CHILD_PATH_TOO_LONG, 0, childProgram);
    }
    OsProcess process = osStartProcess(start->program, arguments->vector, arguments->count, &handles);
    if (process == nullptr) return refuse(failure, FAILURE_LAUNCH_FAILED, (int32_t)osLastError(), nullptr);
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
bool onConsoleControl(OsEvent event) {
    bool actedOn = event == OS_EVENT_INTERRUPT || event == OS_EVENT_BREAK || event == OS_EVENT_CLOSE ||
                   event == OS_EVENT_LOGOFF || event == OS_EVENT_SHUTDOWN;
    if (!actedOn) return false;
    osLockChild();
    if (childProcess != nullptr && !osWaitForProcess(childProcess, CONSOLE_GRACE_MILLISECONDS)) {
        osTerminateProcess(childProcess, 0);
    }
    osUnlockChild();
    return false;
}
