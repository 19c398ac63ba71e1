// The window a start shows while it writes files, and the splash image,
// behind a small interface the run sequence calls: start_window_win32.cpp
// draws them on Windows; start_window_none.cpp, for every other system, shows
// nothing and never cancels. A warm start (nothing to write) of an executable
// without a splash makes no window, no thread and loads no library for them.
#pragma once
#include "../os/os.h"
#include "../payload/unpack_progress.h"

// Reads the executable's settings and arms the window: it is made, on a
// thread of its own, only once the unpacking is about to write its first
// file, and shows only if the child has not started half a second after the
// launcher did, on a windowed executable, unless the packer turned it off.
// The window shows `progress` and cancels through it; it outlives the window.
void armStartWindow(UnpackProgress* progress);
// Called just before the child is started: true when it may start, false
// when the user closed the window (the start is cancelled). From here on
// closing the window only closes it.
bool claimChildStart();
// The start failed and its message follows: the window goes first.
void dismissStartWindow();
// The child started: the window stays until the child shows a visible
// top-level window, ends, or ten seconds have passed.
void startWindowWatchChild(OsProcess child);
// The splash window the application may close early (posting WM_CLOSE to
// it), as a number; 0 when there is none or it is already gone.
uint32_t splashWindowForChild();
