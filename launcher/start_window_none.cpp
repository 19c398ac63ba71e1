// Systems without a progress window: nothing is shown and nothing cancels.
// CMake links this file into the launchers of those systems only.
#include "start_window.h"

void armStartWindow(StartWindow*, UnpackProgress*) {}
bool claimChildStart(StartWindow*) { return true; }
void dismissStartWindow(StartWindow*) {}
void startWindowWatchChild(StartWindow*, OsProcess) {}
uint32_t splashWindowForChild(StartWindow*) { return 0; }
