// Systems without a progress window: nothing is shown and nothing cancels.
// The Windows launcher links start_window_win32.cpp before this library, so
// this file is never pulled in there.
#include "start_window.h"

void armStartWindow(UnpackProgress*) {}
bool claimChildStart() { return true; }
void dismissStartWindow() {}
void startWindowWatchChild(OsProcess) {}
uint32_t splashWindowForChild() { return 0; }
