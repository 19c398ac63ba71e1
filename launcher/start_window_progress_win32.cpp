// The progress window on Windows: the application's icon and name, one line
// of text and a common-controls progress bar of the bytes written out of
// those to write. It lives on a thread of its own, made when the unpacking is
// about to write its first file; the unpacking only adds to its counters and
// never waits for the window. comctl32 and gdi32 are loaded on that thread,
// by name, so that a start which writes nothing loads neither.
#include <windows.h>
#include <commctrl.h>

#include "messages.h"
#include "start_window_win32.h"

// How long the start of the child waits for the progress window to take its
// claim: the window's thread runs below normal priority, but once the files
// are written nothing else runs; only a window that hangs is waited out.
constexpr ULONGLONG CLAIM_WAIT_MS = 1000;
constexpr UINT MESSAGE_CLAIM = WM_APP + 1;

// The window's own state, on its thread's stack.
struct Window {
    StartWindow* shared;
    HWND frame, icon, text, bar;
    HFONT font;
    HICON bigIcon, smallIcon;
    bool marquee;
    UINT dpi;
    HFONT(WINAPI* createFontIndirect)(const LOGFONTW*);
    BOOL(WINAPI* deleteObject)(HGDIOBJ);
    UINT(WINAPI* dpiForWindow)(HWND);
    BOOL(WINAPI* metricsForDpi)(UINT, UINT, void*, UINT, UINT);
    BOOL(WINAPI* adjustForDpi)(RECT*, DWORD, BOOL, DWORD, UINT);
};

constexpr DWORD FRAME_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD FRAME_EXTENDED_STYLE = WS_EX_DLGMODALFRAME;

static int scaled(Window* window, int pixels) { return MulDiv(pixels, (int)window->dpi, 96); }

// The system's message font at the window's scaling.
static void setFont(Window* window) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    bool got = window->metricsForDpi != nullptr &&
               window->metricsForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, window->dpi);
    if (!got) {
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return;
    }
    HFONT font = window->createFontIndirect != nullptr ? window->createFontIndirect(&metrics.lfMessageFont) : nullptr;
    if (font == nullptr) return;
    SendMessageW(window->text, WM_SETFONT, (WPARAM)font, TRUE);
    if (window->font != nullptr && window->deleteObject != nullptr) window->deleteObject(window->font);
    window->font = font;
}

static void setIcons(Window* window) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    HICON big = (HICON)LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(window, 32), scaled(window, 32), 0);
    HICON small = (HICON)LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(window, 16), scaled(window, 16), 0);
    SendMessageW(window->frame, WM_SETICON, ICON_BIG, (LPARAM)big);
    SendMessageW(window->frame, WM_SETICON, ICON_SMALL, (LPARAM)small);
    SendMessageW(window->icon, STM_SETICON, (WPARAM)big, 0);
    if (window->bigIcon != nullptr) DestroyIcon(window->bigIcon);
    if (window->smallIcon != nullptr) DestroyIcon(window->smallIcon);
    window->bigIcon = big;
    window->smallIcon = small;
}

// The client area at 96 dots per inch: a 32-pixel icon on the left, the text
// and the bar beside it.
constexpr int CLIENT_WIDTH = 380, CLIENT_HEIGHT = 64, MARGIN = 14, ICON_SIZE = 32;
constexpr int TEXT_LEFT = MARGIN + ICON_SIZE + 12, TEXT_HEIGHT = 18, BAR_TOP = 38, BAR_HEIGHT = 14;

static void placeControls(Window* window) {
    int width = scaled(window, CLIENT_WIDTH - TEXT_LEFT - MARGIN);
    MoveWindow(window->icon, scaled(window, MARGIN), scaled(window, MARGIN), scaled(window, ICON_SIZE),
               scaled(window, ICON_SIZE), TRUE);
    MoveWindow(window->text, scaled(window, TEXT_LEFT), scaled(window, MARGIN - 2), width, scaled(window, TEXT_HEIGHT),
               TRUE);
    MoveWindow(window->bar, scaled(window, TEXT_LEFT), scaled(window, BAR_TOP), width, scaled(window, BAR_HEIGHT), TRUE);
    setFont(window);
    setIcons(window);
}

static SIZE frameSize(Window* window) {
    RECT rect = {0, 0, scaled(window, CLIENT_WIDTH), scaled(window, CLIENT_HEIGHT)};
    if (window->adjustForDpi == nullptr ||
        !window->adjustForDpi(&rect, FRAME_STYLE, FALSE, FRAME_EXTENDED_STYLE, window->dpi)) {
        AdjustWindowRectEx(&rect, FRAME_STYLE, FALSE, FRAME_EXTENDED_STYLE);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

static void centreOnPointersMonitor(Window* window) {
    RECT work = pointersWorkArea();
    // Placed there first, so that the scaling read next is that monitor's.
    SetWindowPos(window->frame, nullptr, work.left, work.top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    if (window->dpiForWindow != nullptr) window->dpi = window->dpiForWindow(window->frame);
    if (window->dpi == 0) window->dpi = 96;
    SIZE size = frameSize(window);
    POINT corner = centredIn(work, size.cx, size.cy);
    SetWindowPos(window->frame, nullptr, corner.x, corner.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    placeControls(window);
}

static void showProgress(Window* window) {
    uint64_t total = osAtomicLoad64(&window->shared->progress->toWrite);
    if (window->marquee || total == 0) return;
    SendMessageW(window->bar, PBM_SETPOS, (WPARAM)writtenShare(window->shared, total), 0);
}

static LRESULT CALLBACK frameProcedure(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* window = (Window*)windowState(frame, message, lParam);
    if (window == nullptr) return DefWindowProcW(frame, message, wParam, lParam);
    StartWindow* shared = window->shared;
    switch (message) {
    case WM_TIMER:
        showProgress(window);
        if (timeToGo(shared)) DestroyWindow(frame);
        return 0;
    case MESSAGE_CLAIM:
        InterlockedCompareExchange(&shared->state, START_CHILD, START_UNPACKING);
        return 0;
    case WM_CLOSE:
        // Closing it while files are written cancels the start; once the
        // child is claimed it only closes the window.
        if (InterlockedCompareExchange(&shared->state, START_CANCELLED, START_UNPACKING) == START_UNPACKING) {
            osAtomicIncrement(&shared->progress->cancel);
        }
        DestroyWindow(frame);
        return 0;
    case WM_DPICHANGED: {
        window->dpi = HIWORD(wParam);
        const RECT* suggested = (const RECT*)lParam;
        SetWindowPos(frame, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        placeControls(window);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        return (LRESULT)GetSysColorBrush(COLOR_WINDOW);
    case WM_DESTROY:
        InterlockedExchangePointer(&shared->shownFrame, nullptr);
        KillTimer(frame, 1);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(frame, message, wParam, lParam);
    }
}

static bool loadLibraries(Window* window) {
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    HMODULE gdi = LoadLibraryW(L"gdi32.dll");
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (controls == nullptr || gdi == nullptr || user == nullptr) return false;
    auto initialise = (BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*))(void*)GetProcAddress(controls, "InitCommonControlsEx");
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
    if (initialise == nullptr || !initialise(&classes)) return false;
    window->createFontIndirect = (decltype(window->createFontIndirect))(void*)GetProcAddress(gdi, "CreateFontIndirectW");
    window->deleteObject = (decltype(window->deleteObject))(void*)GetProcAddress(gdi, "DeleteObject");
    // Windows 10 and later; older systems get the system's scaling.
    window->dpiForWindow = (decltype(window->dpiForWindow))(void*)GetProcAddress(user, "GetDpiForWindow");
    window->metricsForDpi = (decltype(window->metricsForDpi))(void*)GetProcAddress(user, "SystemParametersInfoForDpi");
    window->adjustForDpi = (decltype(window->adjustForDpi))(void*)GetProcAddress(user, "AdjustWindowRectExForDpi");
    return true;
}

static bool makeWindow(Window* window) {
    if (!loadLibraries(window)) return false;
    const wchar_t* className = L"QuorlinStartWindow";
    if (!registerWindowClass(className, frameProcedure, GetSysColorBrush(COLOR_WINDOW))) return false;
    char16_t text[START_TEXT_UNITS + 256];  // the control keeps its own copy
    ApplicationTitle title;  // on the window thread's own stack
    if (!writeStartWindowText(window->shared->settings.text, text, sizeof text / sizeof text[0], &title)) return false;
    HINSTANCE self = GetModuleHandleW(nullptr);
    window->frame = CreateWindowExW(FRAME_EXTENDED_STYLE, className, (LPCWSTR)applicationTitle(&title), FRAME_STYLE,
                                    CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, self, window);
    if (window->frame == nullptr) return false;
    window->icon = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON | SS_REALSIZECONTROL, 0, 0, 0,
                                   0, window->frame, nullptr, self, nullptr);
    window->text = CreateWindowExW(0, L"STATIC", (LPCWSTR)text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_ENDELLIPSIS, 0,
                                   0, 0, 0, window->frame, nullptr, self, nullptr);
    // Without the sizes before the first write (a start without an entry
    // index learns them only as it goes) the bar shows activity instead.
    window->marquee = osAtomicLoad64(&window->shared->progress->toWrite) == 0;
    window->bar = CreateWindowExW(0, L"msctls_progress32", nullptr,
                                  WS_CHILD | WS_VISIBLE | (window->marquee ? PBS_MARQUEE : 0), 0, 0, 0, 0,
                                  window->frame, nullptr, self, nullptr);
    SendMessageW(window->bar, PBM_SETRANGE32, 0, BAR_RANGE);
    if (window->marquee) SendMessageW(window->bar, PBM_SETMARQUEE, TRUE, 30);
    window->dpi = 96;
    centreOnPointersMonitor(window);
    showProgress(window);
    ShowWindow(window->frame, SW_SHOWNORMAL);
    UpdateWindow(window->frame);
    SetTimer(window->frame, 1, TICK_MS, nullptr);
    InterlockedExchangePointer(&window->shared->shownFrame, window->frame);
    return true;
}

static void windowThread(void* argument) {
    auto* shared = (StartWindow*)argument;
    // Where processors are few, the files come first; the bar can wait.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    while (GetTickCount64() - shared->armedAt < SHOW_AFTER_MS) {
        if (readFlag(&shared->state) != START_UNPACKING) return;
        Sleep(20);
    }
    Window window = {};
    window.shared = shared;
    if (readFlag(&shared->state) != START_UNPACKING || !makeWindow(&window)) return;
    runMessageLoop();
    if (window.font != nullptr && window.deleteObject != nullptr) window.deleteObject(window.font);
}

static void onFirstWrite(void* context) {
    auto* shared = (StartWindow*)context;
    InterlockedExchange(&shared->threadMade, 1);
    if (osStartThread(windowThread, shared) == nullptr) InterlockedExchange(&shared->threadMade, 0);
}

void armProgressWindow(StartWindow* shared) {
    shared->progress->onFirstWrite = onFirstWrite;
    shared->progress->firstWriteContext = shared;
}

// With the progress window up, the claim goes through the window's queue:
// a close the user made before the last file was written is taken first,
// however long the busy machine kept the window's thread from it, so the
// application never starts after its window was closed.
bool claimChildStart(StartWindow* shared) {
    HWND frame = (HWND)InterlockedCompareExchangePointer(&shared->shownFrame, nullptr, nullptr);
    if (frame != nullptr && PostMessageW(frame, MESSAGE_CLAIM, 0, 0)) {
        ULONGLONG posted = GetTickCount64();
        while (readFlag(&shared->state) == START_UNPACKING &&
               InterlockedCompareExchangePointer(&shared->shownFrame, nullptr, nullptr) != nullptr &&
               GetTickCount64() - posted < CLAIM_WAIT_MS) {
            Sleep(1);
        }
    }
    return InterlockedCompareExchange(&shared->state, START_CHILD, START_UNPACKING) != START_CANCELLED;
}
