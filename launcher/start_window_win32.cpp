// The progress window on Windows: the application's icon and name, one line
// of text and a common-controls progress bar of the bytes written out of
// those to write. It lives on a thread of its own, made when the unpacking is
// about to write its first file; the unpacking only adds to its counters and
// never waits for the window. comctl32 and gdi32 are loaded on that thread,
// by name, so that a start which writes nothing loads neither.
//
// An executable that carries a splash image shows it instead, on every start
// and at once, on the same kind of thread: a borderless layered window of the
// image's own pixels, on which a start that writes files draws its progress.
// It goes by the same rule as the progress window; closing it only hides it.
#include <windows.h>
#include <commctrl.h>

#include "../payload/carried_text.h"
#include "../payload/payload_format.h"
#include "../payload/splash_image.h"
#include "../payload/unpack_progress.h"
#include "messages.h"
#include "own_resource.h"
#include "start_window.h"

// A start that is fast anyway never flickers a window.
constexpr ULONGLONG SHOW_AFTER_MS = 500;
// How long the window waits for the application's first window.
constexpr ULONGLONG CHILD_WINDOW_WAIT_MS = 10000;
// The bar moves a few dozen times a second at most.
constexpr UINT TICK_MS = 40;
constexpr int BAR_RANGE = 1000;

// How long the start of the child waits for the progress window to take its
// claim: the window's thread runs below normal priority, but once the files
// are written nothing else runs; only a window that hangs is waited out.
constexpr ULONGLONG CLAIM_WAIT_MS = 1000;
constexpr UINT MESSAGE_CLAIM = WM_APP + 1;

enum : LONG { START_UNPACKING, START_CANCELLED, START_CHILD, START_FAILED };
static volatile LONG startState;  // START_UNPACKING until the child is claimed or the user cancels
static StartWindowSettings settings;
static UnpackProgress* progress;  // the unpacking's counters, from armStartWindow on
static ULONGLONG armedAt;
static volatile LONG windowThreadMade;
static HANDLE watchedChild;  // a duplicate: the launcher closes its own once the child ended
static DWORD childId;
static ULONGLONG childStartedAt;
static volatile LONG childKnown;
static PVOID volatile shownFrame;  // the progress window from its making until its end

static SplashImage splash;           // width 0: none
static volatile LONG splashHandle;   // the splash window while it stands, else 0
static volatile LONG splashSettled;  // 1 once the splash thread has made its window or failed to
static volatile LONG splashWrites;   // 1 once the unpacking writes its first file

struct Window {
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
static Window window;

constexpr DWORD FRAME_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD FRAME_EXTENDED_STYLE = WS_EX_DLGMODALFRAME;

static bool isWindowedExecutable() {
    auto image = (const uint8_t*)GetModuleHandleW(nullptr);
    auto headers = (const IMAGE_NT_HEADERS*)(image + ((const IMAGE_DOS_HEADER*)image)->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

static int scaled(int pixels) { return MulDiv(pixels, (int)window.dpi, 96); }

// The system's message font at the window's scaling.
static void setFont() {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    bool got = window.metricsForDpi != nullptr &&
               window.metricsForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, window.dpi);
    if (!got) {
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return;
    }
    HFONT font = window.createFontIndirect != nullptr ? window.createFontIndirect(&metrics.lfMessageFont) : nullptr;
    if (font == nullptr) return;
    SendMessageW(window.text, WM_SETFONT, (WPARAM)font, TRUE);
    if (window.font != nullptr && window.deleteObject != nullptr) window.deleteObject(window.font);
    window.font = font;
}

static void setIcons() {
    HINSTANCE self = GetModuleHandleW(nullptr);
    HICON big = (HICON)LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(32), scaled(32), 0);
    HICON small = (HICON)LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(16), scaled(16), 0);
    SendMessageW(window.frame, WM_SETICON, ICON_BIG, (LPARAM)big);
    SendMessageW(window.frame, WM_SETICON, ICON_SMALL, (LPARAM)small);
    SendMessageW(window.icon, STM_SETICON, (WPARAM)big, 0);
    if (window.bigIcon != nullptr) DestroyIcon(window.bigIcon);
    if (window.smallIcon != nullptr) DestroyIcon(window.smallIcon);
    window.bigIcon = big;
    window.smallIcon = small;
}

// The client area at 96 dots per inch: a 32-pixel icon on the left, the text
// and the bar beside it.
constexpr int CLIENT_WIDTH = 380, CLIENT_HEIGHT = 64, MARGIN = 14, ICON_SIZE = 32;
constexpr int TEXT_LEFT = MARGIN + ICON_SIZE + 12, TEXT_HEIGHT = 18, BAR_TOP = 38, BAR_HEIGHT = 14;

static void placeControls() {
    int width = scaled(CLIENT_WIDTH - TEXT_LEFT - MARGIN);
    MoveWindow(window.icon, scaled(MARGIN), scaled(MARGIN), scaled(ICON_SIZE), scaled(ICON_SIZE), TRUE);
    MoveWindow(window.text, scaled(TEXT_LEFT), scaled(MARGIN - 2), width, scaled(TEXT_HEIGHT), TRUE);
    MoveWindow(window.bar, scaled(TEXT_LEFT), scaled(BAR_TOP), width, scaled(BAR_HEIGHT), TRUE);
    setFont();
    setIcons();
}

static SIZE frameSize() {
    RECT rect = {0, 0, scaled(CLIENT_WIDTH), scaled(CLIENT_HEIGHT)};
    if (window.adjustForDpi == nullptr || !window.adjustForDpi(&rect, FRAME_STYLE, FALSE, FRAME_EXTENDED_STYLE, window.dpi)) {
        AdjustWindowRectEx(&rect, FRAME_STYLE, FALSE, FRAME_EXTENDED_STYLE);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Centred on the monitor where the user clicked (the pointer is still there).
static void centreOnPointersMonitor() {
    POINT pointer = {};
    GetCursorPos(&pointer);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor);
    // Placed there first, so that the scaling read next is that monitor's.
    SetWindowPos(window.frame, nullptr, monitor.rcWork.left, monitor.rcWork.top, 0, 0,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    if (window.dpiForWindow != nullptr) window.dpi = window.dpiForWindow(window.frame);
    if (window.dpi == 0) window.dpi = 96;
    SIZE size = frameSize();
    const RECT& work = monitor.rcWork;
    int left = work.left + (work.right - work.left - size.cx) / 2;
    int top = work.top + (work.bottom - work.top - size.cy) / 2;
    SetWindowPos(window.frame, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    placeControls();
}

static BOOL CALLBACK findVisibleWindowOfChild(HWND candidate, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(candidate, &process);
    if (process != childId || !IsWindowVisible(candidate)) return TRUE;
    *(bool*)found = true;
    return FALSE;
}

// The window goes once the application shows its own, ends, or has had ten
// seconds; after a failure it goes at once, before the failure's message.
static bool timeToGo() {
    LONG state = InterlockedCompareExchange(&startState, 0, 0);
    if (state == START_FAILED) return true;
    if (state != START_CHILD || InterlockedCompareExchange(&childKnown, 0, 0) == 0) return false;
    if (WaitForSingleObject(watchedChild, 0) != WAIT_TIMEOUT) return true;
    if (GetTickCount64() - childStartedAt >= CHILD_WINDOW_WAIT_MS) return true;
    bool found = false;
    EnumWindows(findVisibleWindowOfChild, (LPARAM)&found);
    return found;
}

// The bytes written of those to write (total, not 0), in BAR_RANGE parts.
static int writtenShare(uint64_t total) {
    uint64_t done = osAtomicLoad64(&progress->done);
    return done >= total ? BAR_RANGE : (int)(done * BAR_RANGE / total);
}

static void showProgress() {
    uint64_t total = osAtomicLoad64(&progress->toWrite);
    if (window.marquee || total == 0) return;
    SendMessageW(window.bar, PBM_SETPOS, (WPARAM)writtenShare(total), 0);
}

static LRESULT CALLBACK frameProcedure(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        showProgress();
        if (timeToGo()) DestroyWindow(frame);
        return 0;
    case MESSAGE_CLAIM:
        InterlockedCompareExchange(&startState, START_CHILD, START_UNPACKING);
        return 0;
    case WM_CLOSE:
        // Closing it while files are written cancels the start; once the
        // child is claimed it only closes the window.
        if (InterlockedCompareExchange(&startState, START_CANCELLED, START_UNPACKING) == START_UNPACKING) {
            osAtomicIncrement(&progress->cancel);
        }
        DestroyWindow(frame);
        return 0;
    case WM_DPICHANGED: {
        window.dpi = HIWORD(wParam);
        const RECT* suggested = (const RECT*)lParam;
        SetWindowPos(frame, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        placeControls();
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        return (LRESULT)GetSysColorBrush(COLOR_WINDOW);
    case WM_DESTROY:
        InterlockedExchangePointer(&shownFrame, nullptr);
        KillTimer(frame, 1);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(frame, message, wParam, lParam);
    }
}

static bool loadLibraries() {
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    HMODULE gdi = LoadLibraryW(L"gdi32.dll");
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (controls == nullptr || gdi == nullptr || user == nullptr) return false;
    auto initialise = (BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*))(void*)GetProcAddress(controls, "InitCommonControlsEx");
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
    if (initialise == nullptr || !initialise(&classes)) return false;
    window.createFontIndirect = (decltype(window.createFontIndirect))(void*)GetProcAddress(gdi, "CreateFontIndirectW");
    window.deleteObject = (decltype(window.deleteObject))(void*)GetProcAddress(gdi, "DeleteObject");
    // Windows 10 and later; older systems get the system's scaling.
    window.dpiForWindow = (decltype(window.dpiForWindow))(void*)GetProcAddress(user, "GetDpiForWindow");
    window.metricsForDpi = (decltype(window.metricsForDpi))(void*)GetProcAddress(user, "SystemParametersInfoForDpi");
    window.adjustForDpi = (decltype(window.adjustForDpi))(void*)GetProcAddress(user, "AdjustWindowRectExForDpi");
    return true;
}

static bool makeWindow() {
    if (!loadLibraries()) return false;
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW frameClass = {};
    frameClass.cbSize = sizeof frameClass;
    frameClass.lpfnWndProc = frameProcedure;
    frameClass.hInstance = self;
    frameClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    frameClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    frameClass.lpszClassName = L"QuorlinStartWindow";
    if (RegisterClassExW(&frameClass) == 0) return false;
    static char16_t text[START_TEXT_UNITS + 256];
    ApplicationTitle title;  // on the window thread's own stack
    if (!writeStartWindowText(settings.text, text, sizeof text / sizeof text[0], &title)) return false;
    window.frame = CreateWindowExW(FRAME_EXTENDED_STYLE, frameClass.lpszClassName, (LPCWSTR)applicationTitle(&title),
                                   FRAME_STYLE, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, self, nullptr);
    if (window.frame == nullptr) return false;
    window.icon = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON | SS_REALSIZECONTROL, 0, 0, 0,
                                  0, window.frame, nullptr, self, nullptr);
    window.text = CreateWindowExW(0, L"STATIC", (LPCWSTR)text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_ENDELLIPSIS, 0,
                                  0, 0, 0, window.frame, nullptr, self, nullptr);
    // Without the sizes before the first write (a start without an entry
    // index learns them only as it goes) the bar shows activity instead.
    window.marquee = osAtomicLoad64(&progress->toWrite) == 0;
    window.bar = CreateWindowExW(0, L"msctls_progress32", nullptr, WS_CHILD | WS_VISIBLE | (window.marquee ? PBS_MARQUEE : 0),
                                 0, 0, 0, 0, window.frame, nullptr, self, nullptr);
    SendMessageW(window.bar, PBM_SETRANGE32, 0, BAR_RANGE);
    if (window.marquee) SendMessageW(window.bar, PBM_SETMARQUEE, TRUE, 30);
    window.dpi = 96;
    centreOnPointersMonitor();
    showProgress();
    ShowWindow(window.frame, SW_SHOWNORMAL);
    UpdateWindow(window.frame);
    SetTimer(window.frame, 1, TICK_MS, nullptr);
    InterlockedExchangePointer(&shownFrame, window.frame);
    return true;
}

static void windowThread(void*) {
    // Where processors are few, the files come first; the bar can wait.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    while (GetTickCount64() - armedAt < SHOW_AFTER_MS) {
        if (InterlockedCompareExchange(&startState, 0, 0) != START_UNPACKING) return;
        Sleep(20);
    }
    if (InterlockedCompareExchange(&startState, 0, 0) != START_UNPACKING || !makeWindow()) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (window.font != nullptr && window.deleteObject != nullptr) window.deleteObject(window.font);
}

static void onFirstWrite(void*) {
    InterlockedExchange(&windowThreadMade, 1);
    if (osStartThread(windowThread, nullptr) == nullptr) InterlockedExchange(&windowThreadMade, 0);
}


// The splash: the image, and over its foot the progress of a start that
// writes files, as a progress bar of plain rectangles (no control can be drawn
// on a layered window of per-pixel alpha).
struct Splash {
    HWND frame;
    HDC memory;
    uint8_t* bits;  // the DIB section's pixels, top row first
    int shownPermille;  // what the last drawing showed: -2 none yet, -1 no bar
    HDC(WINAPI* createCompatibleDC)(HDC);
    HBITMAP(WINAPI* createDIBSection)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD);
    HGDIOBJ(WINAPI* selectObject)(HDC, HGDIOBJ);
};
static Splash splashWindow;

static void fillRectangle(int left, int top, int width, int height, COLORREF colour) {
    for (int y = top; y < top + height; y++) {
        uint8_t* pixel = splashWindow.bits + ((size_t)y * splash.width + left) * 4;
        for (int x = 0; x < width; x++, pixel += 4) {
            pixel[0] = GetBValue(colour), pixel[1] = GetGValue(colour), pixel[2] = GetRValue(colour), pixel[3] = 255;
        }
    }
}

// The bar's share in thousandths; -1 for none: nothing written yet, the
// packer turned progress off, or the start is still young enough that it may
// end fast anyway. Without the sizes, a segment that runs along it.
static int splashPermille() {
    if (InterlockedCompareExchange(&splashWrites, 0, 0) == 0 || GetTickCount64() - armedAt < SHOW_AFTER_MS) return -1;
    if (InterlockedCompareExchange(&startState, 0, 0) != START_UNPACKING) return BAR_RANGE;
    uint64_t total = osAtomicLoad64(&progress->toWrite);
    if (total == 0) return BAR_RANGE + 1 + (int)(GetTickCount64() / TICK_MS % 32);
    return writtenShare(total);
}

static void drawSplash(int permille) {
    if (permille == splashWindow.shownPermille) return;
    int width = (int)splash.width, height = (int)splash.height;
    // In the image's pixels, as the image is: a thin bar a tenth of the width
    // in from each side, near its foot; none on an image too small for one.
    int barHeight = height / 60 < 4 ? 4 : height / 60 > 10 ? 10 : height / 60;
    int left = width / 10, barWidth = width - 2 * left, top = height - 3 * barHeight;
    // The image once; then only the bar's rows change.
    size_t row = (size_t)width * 4;
    if (splashWindow.shownPermille == -2 || top <= 0) {
        memcpy(splashWindow.bits, splash.pixels, row * height);
    } else {
        memcpy(splashWindow.bits + row * top, splash.pixels + row * top, row * barHeight);
    }
    splashWindow.shownPermille = permille;
    if (permille >= 0 && barWidth >= 16 && top > 0) {
        fillRectangle(left, top, barWidth, barHeight, GetSysColor(COLOR_BTNFACE));
        if (permille <= BAR_RANGE) {
            fillRectangle(left, top, (int)((int64_t)barWidth * permille / BAR_RANGE), barHeight, GetSysColor(COLOR_HIGHLIGHT));
        } else {
            int segment = barWidth / 4, step = permille - BAR_RANGE - 1;
            int from = (barWidth + segment) * step / 32 - segment;
            int start = from < 0 ? 0 : from, end = from + segment > barWidth ? barWidth : from + segment;
            if (end > start) fillRectangle(left + start, top, end - start, barHeight, GetSysColor(COLOR_HIGHLIGHT));
        }
    }
    RECT place;
    GetWindowRect(splashWindow.frame, &place);
    POINT position = {place.left, place.top}, origin = {0, 0};
    SIZE size = {width, height};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(splashWindow.frame, nullptr, &position, &size, splashWindow.memory, &origin, 0, &blend, ULW_ALPHA);
}

static LRESULT CALLBACK splashProcedure(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        drawSplash(splashPermille());
        if (timeToGo()) DestroyWindow(frame);
        return 0;
    case WM_CLOSE:
        // From the user or the application: only the splash goes. A start
        // that writes files goes on, unseen (cancelling is the progress
        // window's, which a splash replaces).
        DestroyWindow(frame);
        return 0;
    case WM_DESTROY:
        InterlockedExchange(&splashHandle, 0);
        KillTimer(frame, 1);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(frame, message, wParam, lParam);
    }
}

static bool makeSplash() {
    HMODULE gdi = LoadLibraryW(L"gdi32.dll");
    if (gdi == nullptr) return false;
    splashWindow.createCompatibleDC = (decltype(splashWindow.createCompatibleDC))(void*)GetProcAddress(gdi, "CreateCompatibleDC");
    splashWindow.createDIBSection = (decltype(splashWindow.createDIBSection))(void*)GetProcAddress(gdi, "CreateDIBSection");
    splashWindow.selectObject = (decltype(splashWindow.selectObject))(void*)GetProcAddress(gdi, "SelectObject");
    if (splashWindow.createCompatibleDC == nullptr || splashWindow.createDIBSection == nullptr ||
        splashWindow.selectObject == nullptr) {
        return false;
    }
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW frameClass = {};
    frameClass.cbSize = sizeof frameClass;
    frameClass.lpfnWndProc = splashProcedure;
    frameClass.hInstance = self;
    frameClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    frameClass.lpszClassName = L"QuorlinSplashWindow";
    if (RegisterClassExW(&frameClass) == 0) return false;
    int width = (int)splash.width, height = (int)splash.height;
    // Centred on the monitor where the user clicked; the image keeps its own
    // pixels at any scaling.
    POINT pointer = {};
    GetCursorPos(&pointer);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    int left = work.left + (work.right - work.left - width) / 2, top = work.top + (work.bottom - work.top - height) / 2;
    ApplicationTitle title;  // on the splash thread's own stack
    splashWindow.frame = CreateWindowExW(WS_EX_LAYERED, frameClass.lpszClassName, (LPCWSTR)applicationTitle(&title), WS_POPUP,
                                         left, top, width, height, nullptr, nullptr, self, nullptr);
    if (splashWindow.frame == nullptr) return false;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // top row first, as the resource is
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    splashWindow.memory = splashWindow.createCompatibleDC(nullptr);
    HBITMAP bitmap = splashWindow.memory == nullptr ? nullptr
                     : splashWindow.createDIBSection(splashWindow.memory, &format, DIB_RGB_COLORS,
                                                     (void**)&splashWindow.bits, nullptr, 0);
    if (bitmap == nullptr) {
        DestroyWindow(splashWindow.frame);
        return false;
    }
    splashWindow.selectObject(splashWindow.memory, bitmap);
    splashWindow.shownPermille = -2;
    drawSplash(splashPermille());
    ShowWindow(splashWindow.frame, SW_SHOWNORMAL);
    SetTimer(splashWindow.frame, 1, TICK_MS, nullptr);
    return true;
}

static void splashThread(void*) {
    bool made = makeSplash();
    if (made) InterlockedExchange(&splashHandle, (LONG)(LONG_PTR)splashWindow.frame);
    InterlockedExchange(&splashSettled, 1);
    if (!made) return;
    // Shown at once; from here on the files come first.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

static void onFirstWriteUnderSplash(void*) { InterlockedExchange(&splashWrites, 1); }

// True when the executable carries a splash it can show: its thread is
// started and takes the progress window's place.
static bool armSplash() {
    uint64_t length = 0;
    const uint8_t* resource = findOwnResource(SPLASH_RESOURCE_ID, &length);
    if (resource == nullptr || !readSplashResource(resource, length, &splash)) return false;
    InterlockedExchange(&windowThreadMade, 1);
    if (osStartThread(splashThread, nullptr) == nullptr) {
        InterlockedExchange(&windowThreadMade, 0);
        splash = {};
        return false;
    }
    if ((settings.flags & START_WINDOW_OFF) == 0) progress->onFirstWrite = onFirstWriteUnderSplash;
    return true;
}

void armStartWindow(UnpackProgress* unpacking) {
    progress = unpacking;
    armedAt = GetTickCount64();
    uint64_t length = 0;
    const uint8_t* resource = findOwnResource(START_WINDOW_RESOURCE_ID, &length);
    // Settings it cannot read leave the defaults: the window is no reason to
    // refuse a start.
    if (resource != nullptr) readStartWindowResource(resource, length, &settings);
    if (armSplash()) return;
    if ((settings.flags & START_WINDOW_OFF) != 0 || !isWindowedExecutable()) return;
    progress->onFirstWrite = onFirstWrite;
}

// With the progress window up, the claim goes through the window's queue:
// a close the user made before the last file was written is taken first,
// however long the busy machine kept the window's thread from it, so the
// application never starts after its window was closed.
bool claimChildStart() {
    HWND frame = (HWND)InterlockedCompareExchangePointer(&shownFrame, nullptr, nullptr);
    if (frame != nullptr && PostMessageW(frame, MESSAGE_CLAIM, 0, 0)) {
        ULONGLONG posted = GetTickCount64();
        while (InterlockedCompareExchange(&startState, 0, 0) == START_UNPACKING &&
               InterlockedCompareExchangePointer(&shownFrame, nullptr, nullptr) != nullptr &&
               GetTickCount64() - posted < CLAIM_WAIT_MS) {
            Sleep(1);
        }
    }
    return InterlockedCompareExchange(&startState, START_CHILD, START_UNPACKING) != START_CANCELLED;
}

void dismissStartWindow() { InterlockedCompareExchange(&startState, START_FAILED, START_UNPACKING); }

void startWindowWatchChild(OsProcess child) {
    if (InterlockedCompareExchange(&windowThreadMade, 0, 0) == 0) return;
    if (!DuplicateHandle(GetCurrentProcess(), (HANDLE)child, GetCurrentProcess(), &watchedChild, SYNCHRONIZE, FALSE,
                         0)) {
        watchedChild = nullptr;
    }
    childId = GetProcessId((HANDLE)child);
    // The application may take the foreground from the window, as it would
    // have from the launcher.
    AllowSetForegroundWindow(childId);
    childStartedAt = GetTickCount64();
    InterlockedExchange(&childKnown, 1);
}

uint32_t splashWindowForChild() {
    if (splash.width == 0) return 0;
    // Made within milliseconds of the launcher's start; a warm start may be
    // faster still, so it waits for the window, a little at most.
    for (ULONGLONG begun = GetTickCount64();
         InterlockedCompareExchange(&splashSettled, 0, 0) == 0 && GetTickCount64() - begun < 1000;) {
        Sleep(1);
    }
    // A window handle keeps its meaning in 32 bits, in a 64-bit process too.
    return (uint32_t)InterlockedCompareExchange(&splashHandle, 0, 0);
}
