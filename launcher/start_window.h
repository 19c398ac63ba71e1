// The window a start shows while it writes files, and the splash image,
// behind a small interface the run sequence calls. On Windows the
// start_window_*_win32.cpp files draw them (start_window_win32.h says which
// does what); start_window_none.cpp, for every other system, shows nothing
// and never cancels. CMake links one or the other into each launcher. A warm
// start (nothing to write) of an executable without a splash makes no window,
// no thread and loads no library for them.
#pragma once
#include "../os/os.h"
#include "../payload/carried_text.h"
#include "../payload/splash_image.h"
#include "../payload/unpack_progress.h"

// What the run sequence shares with the window's thread: the run sequence
// owns it, zeroed, and hands it to every call below; the window's thread gets
// it as its argument and its window procedure through the window. It lives
// until the process ends, since that thread is never waited for. The flags
// are `long`, as the system's interlocked calls take them.
struct StartWindow {
    UnpackProgress* progress;      // the unpacking's counters, from armStartWindow on
    StartWindowSettings settings;  // what the packer chose
    uint64_t armedAt;              // the system's millisecond tick at armStartWindow
    volatile long state;           // how far the start is (START_UNPACKING until the child is claimed or the user cancels)
    volatile long threadMade;      // 1 once a window's thread was started
    void* volatile shownFrame;     // the progress window from its making until its end
    void* watchedChild;            // a duplicate: the launcher closes its own once the child ended
    uint32_t childId;
    uint64_t childStartedAt;
    volatile long childKnown;      // 1 once the three above are set
    SplashImage splash;            // width 0: none
    volatile long splashHandle;    // the splash window while it stands, else 0
    volatile long splashSettled;   // 1 once the splash thread has made its window or failed to
    volatile long splashWrites;    // 1 once the unpacking writes its first file
};

// Reads the executable's settings and arms the window: it is made, on a
// thread of its own, only once the unpacking is about to write its first
// file, and shows only if the child has not started half a second after the
// launcher did, on a windowed executable, unless the packer turned it off.
// The window shows `progress` and cancels through it; it outlives the window.
void armStartWindow(StartWindow* window, UnpackProgress* progress);
// Called just before the child is started: true when it may start, false
// when the user closed the window (the start is cancelled). From here on
// closing the window only closes it.
bool claimChildStart(StartWindow* window);
// The start failed and its message follows: the window goes first.
void dismissStartWindow(StartWindow* window);
// The child started: the window stays until the child shows a visible
// top-level window, ends, or ten seconds have passed.
void startWindowWatchChild(StartWindow* window, OsProcess child);
// The splash window the application may close early (posting WM_CLOSE to
// it), as a number; 0 when there is none or it is already gone.
uint32_t splashWindowForChild(StartWindow* window);
