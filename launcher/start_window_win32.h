// What the Windows start window's files share, each file one job:
//   start_window_win32.cpp           the choice between the splash and the
//                                    progress window, and what both windows
//                                    do alike (class, place, message loop)
//   start_window_progress_win32.cpp  the progress window, and the claim of
//                                    the child's start through it
//   start_window_splash_win32.cpp    the splash image and its progress bar
//   start_window_watch_win32.cpp     the watch for the application's first
//                                    window, which tells either window to go
// Each window lives on a thread of its own that gets the StartWindow as its
// argument; its window procedure gets its state through the window (the
// CreateWindowExW parameter, kept in the window's user data).
#pragma once
#include <windows.h>

#include "start_window.h"

// A start that is fast anyway never flickers a window.
constexpr ULONGLONG SHOW_AFTER_MS = 500;
// The windows redraw a few dozen times a second at most.
constexpr UINT TICK_MS = 40;
constexpr int BAR_RANGE = 1000;

// StartWindow::state.
enum : LONG { START_UNPACKING, START_CANCELLED, START_CHILD, START_FAILED };

inline LONG readFlag(volatile long* flag) { return InterlockedCompareExchange(flag, 0, 0); }

// start_window_win32.cpp: what both windows do alike.
// Registers a window class of this module with the arrow cursor.
bool registerWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background);
// The state handed to CreateWindowExW, for the window procedure: kept in the
// window's user data at WM_NCCREATE; null for the few messages before it.
void* windowState(HWND window, UINT message, LPARAM lParam);
// The work area of the monitor where the user clicked (the pointer is still
// there), and the top-left corner that centres a window of the given size in it.
RECT pointersWorkArea();
POINT centredIn(const RECT& work, int width, int height);
// Dispatches the thread's messages until its window has gone.
void runMessageLoop();
// The bytes written of those to write (total, not 0), in BAR_RANGE parts.
int writtenShare(StartWindow* shared, uint64_t total);

// start_window_progress_win32.cpp: arms the progress window, made on the
// first write.
void armProgressWindow(StartWindow* shared);
// start_window_splash_win32.cpp: true when the executable carries a splash
// it can show; its thread is started and takes the progress window's place.
bool armSplash(StartWindow* shared);
// start_window_watch_win32.cpp: true once a window should go (the
// application showed its own, ended or had ten seconds, or the start failed).
bool timeToGo(StartWindow* shared);
