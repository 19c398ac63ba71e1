// The start window on Windows: which window a start shows, and what the
// progress window and the splash do alike. An executable that carries a
// splash image shows it, on every start and at once; any other windowed one
// shows the progress window on a slow first start. Both go by the same rule
// (start_window_watch_win32.cpp).
#include "../payload/carried_text.h"
#include "../payload/payload_format.h"
#include "own_resource.h"
#include "start_window_win32.h"

static bool isWindowedExecutable() {
    auto image = (const uint8_t*)GetModuleHandleW(nullptr);
    auto headers = (const IMAGE_NT_HEADERS*)(image + ((const IMAGE_DOS_HEADER*)image)->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

void armStartWindow(StartWindow* shared, UnpackProgress* progress) {
    shared->progress = progress;
    shared->armedAt = GetTickCount64();
    uint64_t length = 0;
    const uint8_t* resource = findOwnResource(START_WINDOW_RESOURCE_ID, &length);
    // Settings it cannot read leave the defaults: the window is no reason to
    // refuse a start.
    if (resource != nullptr) readStartWindowResource(resource, length, &shared->settings);
    if (armSplash(shared)) return;
    if ((shared->settings.flags & START_WINDOW_OFF) != 0 || !isWindowedExecutable()) return;
    armProgressWindow(shared);
}

bool registerWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) != 0;
}

void* windowState(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)((const CREATESTRUCTW*)lParam)->lpCreateParams);
    }
    return (void*)GetWindowLongPtrW(window, GWLP_USERDATA);
}

RECT pointersWorkArea() {
    POINT pointer = {};
    GetCursorPos(&pointer);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return monitor.rcWork;
}

POINT centredIn(const RECT& work, int width, int height) {
    return {work.left + (work.right - work.left - width) / 2, work.top + (work.bottom - work.top - height) / 2};
}

void runMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int writtenShare(StartWindow* shared, uint64_t total) {
    uint64_t done = osAtomicLoad64(&shared->progress->done);
    return done >= total ? BAR_RANGE : (int)(done * BAR_RANGE / total);
}
