// The launcher's entry point. The C runtime has built the wide argument vector
// (without wildcard expansion) before calling it.
#include <windows.h>

#include "run.h"

extern "C" {
int _dowildcard = 0;  // the runtime builds the argument vector without wildcard expansion
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return runLauncher((const char16_t*)__wargv[0]);
}
