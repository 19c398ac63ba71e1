// The watch for the application's first window on Windows: the progress
// window or the splash stays up after the child started until the
// application shows a visible top-level window of its own, ends, or has had
// ten seconds; after a failure it goes at once, before the failure's message.
// Each window's timer asks timeToGo.
#include "start_window_win32.h"

// How long the window waits for the application's first window.
constexpr ULONGLONG CHILD_WINDOW_WAIT_MS = 10000;

struct ChildWindowSearch {
    DWORD childId;
    bool found;
};

static BOOL CALLBACK findVisibleWindowOfChild(HWND candidate, LPARAM argument) {
    auto* search = (ChildWindowSearch*)argument;
    DWORD process = 0;
    GetWindowThreadProcessId(candidate, &process);
    if (process != search->childId || !IsWindowVisible(candidate)) return TRUE;
    search->found = true;
    return FALSE;
}

bool timeToGo(StartWindow* shared) {
    LONG state = readFlag(&shared->state);
    if (state == START_FAILED) return true;
    if (state != START_CHILD || readFlag(&shared->childKnown) == 0) return false;
    if (WaitForSingleObject((HANDLE)shared->watchedChild, 0) != WAIT_TIMEOUT) return true;
    if (GetTickCount64() - shared->childStartedAt >= CHILD_WINDOW_WAIT_MS) return true;
    ChildWindowSearch search = {shared->childId, false};
    EnumWindows(findVisibleWindowOfChild, (LPARAM)&search);
    return search.found;
}

void dismissStartWindow(StartWindow* shared) { InterlockedCompareExchange(&shared->state, START_FAILED, START_UNPACKING); }

void startWindowWatchChild(StartWindow* shared, OsProcess child) {
    if (readFlag(&shared->threadMade) == 0) return;
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), (HANDLE)child, GetCurrentProcess(), &duplicate, SYNCHRONIZE, FALSE, 0)) {
        duplicate = nullptr;
    }
    shared->watchedChild = duplicate;
    shared->childId = GetProcessId((HANDLE)child);
    // The application may take the foreground from the window, as it would
    // have from the launcher.
    AllowSetForegroundWindow(shared->childId);
    shared->childStartedAt = GetTickCount64();
    InterlockedExchange(&shared->childKnown, 1);
}
