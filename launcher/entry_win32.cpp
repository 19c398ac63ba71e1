// The launcher's entry point. The C runtime has built the wide argument vector
// (without wildcard expansion) before calling it; its first argument is the
// one the child's environment names. The seam splits the command line once
// for the arguments the child gets.
#include <windows.h>

#include "command_line.h"
#include "run.h"
#include "../os/os.h"

extern "C" {
int _dowildcard = 0;  // the runtime builds the argument vector without wildcard expansion
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    LauncherArguments arguments = {(const char16_t*)__wargv[0], nullptr, 0, 0};
    arguments.all = osSplitCommandLine(&arguments.count);
    if (arguments.all == nullptr) arguments.unreadError = (int32_t)osLastError();
    return runLauncher(&arguments);
}
