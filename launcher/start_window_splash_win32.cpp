// The splash on Windows: an executable that carries a splash image shows it
// instead of the progress window, on every start and at once, on a thread of
// its own: a borderless layered window of the image's own pixels, on which a
// start that writes files draws its progress as a bar of plain rectangles (no
// control can be drawn on a layered window of per-pixel alpha). It goes by the
// same rule as the progress window; closing it only hides it.
#include "../payload/payload_format.h"
#include "messages.h"
#include "own_resource.h"
#include "start_window_win32.h"

// The splash window's own state, on its thread's stack.
struct Splash {
    StartWindow* shared;
    HWND frame;
    HDC memory;
    uint8_t* bits;  // the DIB section's pixels, top row first
    int shownPermille;  // what the last drawing showed: -2 none yet, -1 no bar
    HDC(WINAPI* createCompatibleDC)(HDC);
    HBITMAP(WINAPI* createDIBSection)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD);
    HGDIOBJ(WINAPI* selectObject)(HDC, HGDIOBJ);
};

static void fillRectangle(Splash* splash, int left, int top, int width, int height, COLORREF colour) {
    for (int y = top; y < top + height; y++) {
        uint8_t* pixel = splash->bits + ((size_t)y * splash->shared->splash.width + left) * 4;
        for (int x = 0; x < width; x++, pixel += 4) {
            pixel[0] = GetBValue(colour), pixel[1] = GetGValue(colour), pixel[2] = GetRValue(colour), pixel[3] = 255;
        }
    }
}

// The bar's share in thousandths; -1 for none: nothing written yet, the
// packer turned progress off, or the start is still young enough that it may
// end fast anyway. Without the sizes, a segment that runs along it.
static int splashPermille(StartWindow* shared) {
    if (readFlag(&shared->splashWrites) == 0 || GetTickCount64() - shared->armedAt < SHOW_AFTER_MS) return -1;
    if (readFlag(&shared->state) != START_UNPACKING) return BAR_RANGE;
    uint64_t total = osAtomicLoad64(&shared->progress->toWrite);
    if (total == 0) return BAR_RANGE + 1 + (int)(GetTickCount64() / TICK_MS % 32);
    return writtenShare(shared, total);
}

static void drawSplash(Splash* splash, int permille) {
    if (permille == splash->shownPermille) return;
    const SplashImage& image = splash->shared->splash;
    int width = (int)image.width, height = (int)image.height;
    // In the image's pixels, as the image is: a thin bar a tenth of the width
    // in from each side, near its foot; none on an image too small for one.
    int barHeight = height / 60 < 4 ? 4 : height / 60 > 10 ? 10 : height / 60;
    int left = width / 10, barWidth = width - 2 * left, top = height - 3 * barHeight;
    // The image once; then only the bar's rows change.
    size_t row = (size_t)width * 4;
    if (splash->shownPermille == -2 || top <= 0) {
        memcpy(splash->bits, image.pixels, row * height);
    } else {
        memcpy(splash->bits + row * top, image.pixels + row * top, row * barHeight);
    }
    splash->shownPermille = permille;
    if (permille >= 0 && barWidth >= 16 && top > 0) {
        fillRectangle(splash, left, top, barWidth, barHeight, GetSysColor(COLOR_BTNFACE));
        if (permille <= BAR_RANGE) {
            fillRectangle(splash, left, top, (int)((int64_t)barWidth * permille / BAR_RANGE), barHeight,
                          GetSysColor(COLOR_HIGHLIGHT));
        } else {
            int segment = barWidth / 4, step = permille - BAR_RANGE - 1;
            int from = (barWidth + segment) * step / 32 - segment;
            int start = from < 0 ? 0 : from, end = from + segment > barWidth ? barWidth : from + segment;
            if (end > start) fillRectangle(splash, left + start, top, end - start, barHeight, GetSysColor(COLOR_HIGHLIGHT));
        }
    }
    RECT place;
    GetWindowRect(splash->frame, &place);
    POINT position = {place.left, place.top}, origin = {0, 0};
    SIZE size = {width, height};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(splash->frame, nullptr, &position, &size, splash->memory, &origin, 0, &blend, ULW_ALPHA);
}

static LRESULT CALLBACK splashProcedure(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* splash = (Splash*)windowState(frame, message, lParam);
    if (splash == nullptr) return DefWindowProcW(frame, message, wParam, lParam);
    switch (message) {
    case WM_TIMER:
        drawSplash(splash, splashPermille(splash->shared));
        if (timeToGo(splash->shared)) DestroyWindow(frame);
        return 0;
    case WM_CLOSE:
        // From the user or the application: only the splash goes. A start
        // that writes files goes on, unseen (cancelling is the progress
        // window's, which a splash replaces).
        DestroyWindow(frame);
        return 0;
    case WM_DESTROY:
        InterlockedExchange(&splash->shared->splashHandle, 0);
        KillTimer(frame, 1);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(frame, message, wParam, lParam);
    }
}

static bool makeSplash(Splash* splash) {
    HMODULE gdi = LoadLibraryW(L"gdi32.dll");
    if (gdi == nullptr) return false;
    splash->createCompatibleDC = (decltype(splash->createCompatibleDC))(void*)GetProcAddress(gdi, "CreateCompatibleDC");
    splash->createDIBSection = (decltype(splash->createDIBSection))(void*)GetProcAddress(gdi, "CreateDIBSection");
    splash->selectObject = (decltype(splash->selectObject))(void*)GetProcAddress(gdi, "SelectObject");
    if (splash->createCompatibleDC == nullptr || splash->createDIBSection == nullptr || splash->selectObject == nullptr) {
        return false;
    }
    const wchar_t* className = L"QuorlinSplashWindow";
    if (!registerWindowClass(className, splashProcedure, nullptr)) return false;
    int width = (int)splash->shared->splash.width, height = (int)splash->shared->splash.height;
    // Centred on the monitor where the user clicked; the image keeps its own
    // pixels at any scaling.
    POINT corner = centredIn(pointersWorkArea(), width, height);
    ApplicationTitle title;  // on the splash thread's own stack
    splash->frame = CreateWindowExW(WS_EX_LAYERED, className, (LPCWSTR)applicationTitle(&title), WS_POPUP, corner.x, corner.y,
                                    width, height, nullptr, nullptr, GetModuleHandleW(nullptr), splash);
    if (splash->frame == nullptr) return false;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // top row first, as the resource is
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    splash->memory = splash->createCompatibleDC(nullptr);
    HBITMAP bitmap = splash->memory == nullptr
                         ? nullptr
                         : splash->createDIBSection(splash->memory, &format, DIB_RGB_COLORS, (void**)&splash->bits, nullptr, 0);
    if (bitmap == nullptr) {
        DestroyWindow(splash->frame);
        return false;
    }
    splash->selectObject(splash->memory, bitmap);
    splash->shownPermille = -2;
    drawSplash(splash, splashPermille(splash->shared));
    ShowWindow(splash->frame, SW_SHOWNORMAL);
    SetTimer(splash->frame, 1, TICK_MS, nullptr);
    return true;
}

static void splashThread(void* argument) {
    auto* shared = (StartWindow*)argument;
    Splash splash = {};
    splash.shared = shared;
    bool made = makeSplash(&splash);
    if (made) InterlockedExchange(&shared->splashHandle, (LONG)(LONG_PTR)splash.frame);
    InterlockedExchange(&shared->splashSettled, 1);
    if (!made) return;
    // Shown at once; from here on the files come first.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    runMessageLoop();
}

static void onFirstWriteUnderSplash(void* context) { InterlockedExchange(&((StartWindow*)context)->splashWrites, 1); }

bool armSplash(StartWindow* shared) {
    uint64_t length = 0;
    const uint8_t* resource = findOwnResource(SPLASH_RESOURCE_ID, &length);
    if (resource == nullptr || !readSplashResource(resource, length, &shared->splash)) return false;
    InterlockedExchange(&shared->threadMade, 1);
    if (osStartThread(splashThread, shared) == nullptr) {
        InterlockedExchange(&shared->threadMade, 0);
        shared->splash = {};
        return false;
    }
    if ((shared->settings.flags & START_WINDOW_OFF) == 0) {
        shared->progress->onFirstWrite = onFirstWriteUnderSplash;
        shared->progress->firstWriteContext = shared;
    }
    return true;
}

uint32_t splashWindowForChild(StartWindow* shared) {
    if (shared->splash.width == 0) return 0;
    // Made within milliseconds of the launcher's start; a warm start may be
    // faster still, so it waits for the window, a little at most.
    for (ULONGLONG begun = GetTickCount64(); readFlag(&shared->splashSettled) == 0 && GetTickCount64() - begun < 1000;) {
        Sleep(1);
    }
    // A window handle keeps its meaning in 32 bits, in a 64-bit process too.
    return (uint32_t)readFlag(&shared->splashHandle);
}
