// The progress window of a slow first start and the splash image, watched
// from outside as a user sees them. Run under Xvfb by message-box-test.sh, where Wine's windows are
// real: this program lists the top-level windows of the launcher and of its
// child while the launcher runs, reads the bar's position, and closes the
// window as a user would. A few thousand small files make the first start
// slow enough to show it.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <map>
#include <set>
#include <vector>

#include "../../packer/pack/build_identity.h"
#include "../../packer/pack/launcher_image.h"
#include "../../packer/pack/splash_bitmap.h"
#include "../../packer/pack/start_window.h"
#include "../host/payload_bytes.h"
#include "harness.h"

using namespace harness;

namespace {

constexpr uint32_t EXIT_CANCELLED = 1223;
const std::wstring APPLICATION_NAME = L"Progress Demo";
const std::wstring PROBE_TITLE = L"Probe Window";

enum Kind { WINDOWED, CONSOLE };

// One main program (the probe) and many small files, packed once.
const testbytes::Indexed& packedFiles() {
    static testbytes::Indexed packed;
    if (!packed.payload.empty()) return packed;
    std::vector<quorlin::PackEntry> entries = {{u"main.exe", {}, probeBytes()}};
    for (int i = 0; i < 3000; i++) {
        std::string number = std::to_string(i);
        std::u16string name = u"data\\" + std::u16string(number.begin(), number.end()) + u".txt";
        entries.push_back({name, {}, "file " + number + " " + std::string(600 + i % 700, (char)('a' + i % 26))});
    }
    packed = testbytes::packWithIndex(entries);
    return packed;
}

std::wstring packedApplication(const std::wstring& folder, Kind kind, std::optional<std::string> startWindow,
                               std::optional<std::string> splash = std::nullopt,
                               std::optional<std::u16string> unpackTemplate = std::nullopt) {
    const testbytes::Indexed& packed = packedFiles();
    quorlin::LauncherContent content;
    content.payload = packed.payload;
    content.entryIndex = packed.index;
    content.application = quorlin::applicationResource(std::u16string(APPLICATION_NAME.begin(), APPLICATION_NAME.end()),
                                                       0x5107, 0);
    content.console = kind == CONSOLE;
    content.startWindow = startWindow;
    content.splash = splash;
    if (unpackTemplate) content.unpackTemplate = quorlin::replacePackingVariables(*unpackTemplate, 0x5107, {});
    std::wstring exe = folder + L"\\demo.exe";
    writeFile(exe, quorlin::buildLauncherImage(readFile(launcherStub()), content).bytes);
    return exe;
}

struct Seen {
    uint32_t exitCode = 0xDEADBEEF;
    bool launcherWindow = false;  // a visible top-level window of the launcher, titled with the application's name
    std::wstring otherTitle;      // a launcher window of any other title
    std::set<int> positions;      // of its progress bar
    bool framed = false;          // one of them had a caption or border, or was not layered
    std::wstring text;            // its line of text
    ULONGLONG launcherFirst = 0, launcherLast = 0, probeFirst = 0;
    ULONGLONG closedAt = 0, endedAt = 0;  // the first close posted, and the launcher's end
    bool childStarted = false;
};

struct Watch {
    DWORD launcherId;
    bool closeIt;
    Seen* seen;
    ULONGLONG now;
    int closeFrom;  // closes only once the bar has come this far (of 1000)
};

BOOL CALLBACK readStatic(HWND child, LPARAM into) {
    wchar_t className[64] = {}, text[1024] = {};
    GetClassNameW(child, className, 64);
    GetWindowTextW(child, text, 1024);
    if (_wcsicmp(className, L"Static") == 0 && text[0] != 0) *(std::wstring*)into = text;
    return TRUE;
}

BOOL CALLBACK lookAt(HWND window, LPARAM argument) {
    Watch* watch = (Watch*)argument;
    if (!IsWindowVisible(window)) return TRUE;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    Seen* seen = watch->seen;
    if (process == watch->launcherId) {
        if (title != APPLICATION_NAME) {
            seen->otherTitle = title;
            return TRUE;
        }
        if (!seen->launcherWindow) seen->launcherFirst = watch->now;
        LONG style = GetWindowLongW(window, GWL_STYLE), extended = GetWindowLongW(window, GWL_EXSTYLE);
        if ((style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME)) != 0 || (extended & WS_EX_LAYERED) == 0) seen->framed = true;
        seen->launcherWindow = true;
        seen->launcherLast = watch->now;
        HWND bar = FindWindowExW(window, nullptr, L"msctls_progress32", nullptr);
        int position = bar != nullptr ? (int)SendMessageW(bar, PBM_GETPOS, 0, 0) : 0;
        if (bar != nullptr) seen->positions.insert(position);
        EnumChildWindows(window, readStatic, (LPARAM)&seen->text);
        if (watch->closeIt && position >= watch->closeFrom) {
            if (seen->closedAt == 0) seen->closedAt = watch->now;
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    } else if (title == PROBE_TITLE && seen->probeFirst == 0) {
        seen->probeFirst = watch->now;
    }
    return TRUE;
}

// Starts exe as Explorer does (no standard handles, no console); the probe
// shows its window 1.5 s after it starts. Watches every 20 ms until the
// launcher ends; with closeIt, closes the launcher's window once it shows.
Seen startAndWatch(const std::wstring& exe, bool closeIt, bool probeClosesSplash = false, int closeFrom = 0) {
    std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
    std::wstring appData = folder + L"\\appdata";
    std::wstring started = folder + L"\\started.txt";
    DeleteFileW(started.c_str());
    CreateDirectoryW(appData.c_str(), nullptr);
    SetEnvironmentVariableW(L"QUORLIN_TEST_LOCALAPPDATA", appData.c_str());
    SetEnvironmentVariableW(L"QUORLIN_PROBE_WINDOW_MS", L"1500");
    SetEnvironmentVariableW(L"QUORLIN_PROBE_STARTED_FILE", started.c_str());
    SetEnvironmentVariableW(L"QUORLIN_PROBE_EXIT", L"42");
    SetEnvironmentVariableW(L"QUORLIN_PROBE_CLOSE_SPLASH", probeClosesSplash ? L"1" : nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    std::wstring line = quoteForCommandLine(exe);
    PROCESS_INFORMATION process = {};
    Seen seen;
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
        return seen;
    }
    Watch watch = {process.dwProcessId, closeIt, &seen, 0, closeFrom};

    ULONGLONG begun = GetTickCount64();
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT && GetTickCount64() - begun < 60000) {
        watch.now = GetTickCount64() - begun;
        EnumWindows(lookAt, (LPARAM)&watch);
    }
    seen.endedAt = GetTickCount64() - begun;
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 0xDEADBEEF);
    WaitForSingleObject(process.hProcess, 10000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    seen.exitCode = code;
    seen.childStarted = exists(started);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return seen;
}

TEST(ProgressWindow, ThereIsADisplay) {
    wchar_t display[256];
    ASSERT_NE(GetEnvironmentVariableW(L"DISPLAY", display, 256), 0u) << "run me through message-box-test.sh";
}

// Shown on the slow first start, moving, until the application's own window
// shows; gone soon after it. A warm start shows none.
TEST(ProgressWindow, ShowsOnASlowFirstStartUntilTheApplicationsWindow) {
    std::wstring exe = packedApplication(freshFolder(L"progress"), WINDOWED, std::nullopt);
    Seen first = startAndWatch(exe, false);
    EXPECT_EQ(first.exitCode, 42u);
    EXPECT_TRUE(first.childStarted);
    ASSERT_TRUE(first.launcherWindow) << "no window titled with the application's name";
    EXPECT_EQ(first.otherTitle, L"");
    EXPECT_EQ(first.text, L"Preparing Progress Demo for its first start...");
    EXPECT_GE(first.launcherFirst, 400u) << "shown before half a second had passed";
    EXPECT_GE(first.positions.size(), 2u) << "the bar did not move";
    ASSERT_NE(first.probeFirst, 0u) << "the application's window was never seen";
    // No gap: the window stays until the application's shows, and goes soon after.
    EXPECT_GE(first.launcherLast + 300, first.probeFirst) << "gone at " << first.launcherLast << " ms";
    EXPECT_LE(first.launcherLast, first.probeFirst + 1500) << "the application's window showed at " << first.probeFirst;

    Seen warm = startAndWatch(exe, false);
    EXPECT_EQ(warm.exitCode, 42u);
    EXPECT_TRUE(warm.childStarted);
    EXPECT_FALSE(warm.launcherWindow);
    EXPECT_EQ(warm.otherTitle, L"");
}

TEST(ProgressWindow, NoneWhenTurnedOffOrOnAConsoleExecutable) {
    struct Case {
        const char* what;
        Kind kind;
        std::optional<std::string> startWindow;
    } cases[] = {
        {"--no-progress", WINDOWED, quorlin::startWindowResource(true, std::nullopt)},
        {"a console executable", CONSOLE, std::nullopt},
    };
    for (const Case& c : cases) {
        std::wstring exe = packedApplication(freshFolder(L"progress"), c.kind, c.startWindow);
        Seen seen = startAndWatch(exe, false);
        EXPECT_FALSE(seen.launcherWindow) << c.what;
        EXPECT_EQ(seen.otherTitle, L"") << c.what;
        EXPECT_EQ(seen.exitCode, 42u) << c.what;
        EXPECT_TRUE(seen.childStarted) << c.what;
    }
}

// Closing the window cancels: the application never starts, the launcher
// ends with its own code, and the next start writes what is missing and runs it.
TEST(ProgressWindow, ClosingItCancelsTheStart) {
    std::wstring folder = freshFolder(L"progress");
    std::wstring exe = packedApplication(folder, WINDOWED, quorlin::startWindowResource(false, u"Getting ready..."));
    Seen cancelled = startAndWatch(exe, true);
    ASSERT_TRUE(cancelled.launcherWindow);
    EXPECT_EQ(cancelled.text, L"Getting ready...");
    EXPECT_EQ(cancelled.exitCode, EXIT_CANCELLED);
    EXPECT_FALSE(cancelled.childStarted);
    EXPECT_EQ(cancelled.probeFirst, 0u);

    Seen next = startAndWatch(exe, false);
    EXPECT_EQ(next.exitCode, 42u);
    EXPECT_TRUE(next.childStarted);
}

// The folder a start unpacked into below appData (the one holding
// main.exe), or empty.
std::wstring unpackFolderBelow(const std::wstring& appData) {
    std::vector<std::wstring> folders = {appData};
    for (size_t i = 0; i < folders.size(); i++) {
        if (exists(folders[i] + L"\\main.exe")) return folders[i];
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folders[i] + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            std::wstring name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..") {
                folders.push_back(folders[i] + L"\\" + name);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return L"";
}

// The data files a start left whole (the size packedFiles gives each), by
// number, with the identity of the file on disk: one written again is
// another file.
std::map<int, uint64_t> wholeDataFiles(const std::wstring& folder) {
    std::map<int, uint64_t> whole;
    for (int i = 0; i < 3000; i++) {
        std::wstring path = folder + L"\\data\\" + std::to_wstring(i) + L".txt";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION information;
        std::string number = std::to_string(i);
        uint64_t expected = ("file " + number + " ").size() + 600 + i % 700;
        if (GetFileInformationByHandle(file, &information) &&
            ((uint64_t)information.nFileSizeHigh << 32 | information.nFileSizeLow) == expected) {
            whole[i] = (uint64_t)information.nFileIndexHigh << 32 | information.nFileIndexLow;
        }
        CloseHandle(file);
    }
    return whole;
}

// Closed at several moments of a first start (as soon as the window shows,
// about a third of the way, past two thirds): each cancels at once with the
// cancelled code and the application never runs; what was written stays,
// marked unfinished, and the next start writes only what is missing (every
// file left whole is the same file after it) and runs the application.
// Before, the launcher deleted every file it had written first.
TEST(ProgressWindow, ClosingItAtAnyMomentCancelsAndKeepsTheWork) {
    for (int closeFrom : {0, 300, 700}) {
        std::string moment = "closed from " + std::to_string(closeFrom) + " of 1000";
        std::wstring folder = freshFolder(L"progress");
        // A folder of its own build, which a failed start of that build removes.
        std::wstring exe = packedApplication(folder, WINDOWED, std::nullopt, std::nullopt,
                                             u"{CACHE_DIR}\\Quorlin\\Progress Demo\\{BUILD_ID}");
        Seen cancelled = startAndWatch(exe, true, false, closeFrom);
        ASSERT_TRUE(cancelled.launcherWindow) << moment;
        EXPECT_EQ(cancelled.exitCode, EXIT_CANCELLED) << moment;
        EXPECT_FALSE(cancelled.childStarted) << moment;
        EXPECT_EQ(cancelled.probeFirst, 0u) << moment;
        // Reported, not asserted: the goal is under a second.
        printf("%s: ended %llu ms after the first close\n", moment.c_str(),
               (unsigned long long)(cancelled.endedAt - cancelled.closedAt));

        std::wstring unpacked = unpackFolderBelow(folder + L"\\appdata");
        ASSERT_NE(unpacked, L"") << moment << ": nothing kept";
        EXPECT_TRUE(exists(unpacked + L"\\.quorlin-unfinished")) << moment;
        std::map<int, uint64_t> kept = wholeDataFiles(unpacked);
        EXPECT_GT(kept.size(), 0u) << moment;
        EXPECT_LT(kept.size(), 3000u) << moment << ": closed too late to cancel anything";

        Seen next = startAndWatch(exe, false);
        EXPECT_EQ(next.exitCode, 42u) << moment;
        EXPECT_TRUE(next.childStarted) << moment;
        EXPECT_FALSE(exists(unpacked + L"\\.quorlin-unfinished")) << moment;
        std::map<int, uint64_t> after = wholeDataFiles(unpacked);
        EXPECT_EQ(after.size(), 3000u) << moment;
        size_t rewritten = 0;
        for (const auto& [number, identity] : kept) rewritten += after[number] != identity;
        EXPECT_EQ(rewritten, 0u) << moment << ": files left whole were written again";
    }
}

// A 240x120 image of straight BGRA pixels as a 32-bit BMP: opaque at the
// top, half transparent below, through the packer's own reading.
std::string splashImage() {
    constexpr int32_t WIDTH = 240, HEIGHT = 120;
    std::string bytes(54, '\0');
    auto put = [&bytes](size_t at, uint32_t value) {
        for (int i = 0; i < 4; i++) bytes[at + i] = (char)(value >> (8 * i));
    };
    bytes[0] = 'B', bytes[1] = 'M';
    put(10, 54);
    put(14, 40);
    put(18, WIDTH);
    put(22, (uint32_t)-HEIGHT);
    bytes[26] = 1;
    bytes[28] = 32;
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) bytes += {(char)200, (char)120, (char)40, (char)(y < HEIGHT / 2 ? 255 : 128)};
    }
    return quorlin::splashResource(bytes);
}

void expectSplashUntilTheApplicationsWindow(const Seen& seen, const char* start) {
    EXPECT_EQ(seen.exitCode, 42u) << start;
    EXPECT_TRUE(seen.childStarted) << start;
    ASSERT_TRUE(seen.launcherWindow) << start << ": no splash";
    EXPECT_FALSE(seen.framed) << start << ": a window of the launcher with a frame, or not layered";
    EXPECT_EQ(seen.otherTitle, L"") << start;
    EXPECT_TRUE(seen.positions.empty()) << start << ": a progress control beside the splash";
    // At once: before the half second after which a progress window shows.
    EXPECT_LT(seen.launcherFirst, 1000u) << start;
    ASSERT_NE(seen.probeFirst, 0u) << start << ": the application's window was never seen";
    EXPECT_GE(seen.launcherLast + 300, seen.probeFirst) << start << ": gone at " << seen.launcherLast << " ms";
    EXPECT_LE(seen.launcherLast, seen.probeFirst + 1500) << start << ": the application's showed at " << seen.probeFirst;
}

// Borderless and layered, at once on the first start and on a warm one,
// instead of the progress window, until the application's window shows.
TEST(SplashImage, ShowsAtOnceOnEveryStartUntilTheApplicationsWindow) {
    std::wstring exe = packedApplication(freshFolder(L"splash"), WINDOWED, std::nullopt, splashImage());
    expectSplashUntilTheApplicationsWindow(startAndWatch(exe, false), "first start");
    expectSplashUntilTheApplicationsWindow(startAndWatch(exe, false), "warm start");
}

// A splash whose data entry (and its own header) claims the largest splash
// there is, 16 MiB, in an executable far smaller: the entry lies outside the
// launcher's image, so the splash counts as absent and the start goes on as
// one without a splash. Before, the launcher read past the end of its image
// and crashed.
TEST(SplashImage, ADataEntryThatLiesIsNoSplash) {
    std::wstring exe = packedApplication(freshFolder(L"splash"), WINDOWED, std::nullopt, splashImage());
    std::string image = readFile(exe), splash = splashImage();
    size_t splashAt = image.find(splash);
    ASSERT_NE(splashAt, std::string::npos);
    // The data entry: its address, its size, then two zero fields.
    std::string sizeAndZeros(12, '\0');
    for (int i = 0; i < 4; i++) sizeAndZeros[i] = (char)(splash.size() >> (8 * i));
    std::vector<size_t> entries;
    for (size_t at = image.find(sizeAndZeros); at != std::string::npos; at = image.find(sizeAndZeros, at + 1)) {
        if (at % 4 == 0 && at >= 4) entries.push_back(at);
    }
    ASSERT_EQ(entries.size(), 1u) << "the splash's data entry is not the only one of its size";
    auto put = [&image](size_t at, uint32_t value) {
        for (int i = 0; i < 4; i++) image[at + i] = (char)(value >> (8 * i));
    };
    constexpr uint32_t SIDE = 2048;
    put(entries[0], 8 + 4 * SIDE * SIDE);
    put(splashAt, SIDE);
    put(splashAt + 4, SIDE);
    writeFile(exe, image);

    Seen seen = startAndWatch(exe, false);
    EXPECT_EQ(seen.exitCode, 42u);
    EXPECT_TRUE(seen.childStarted);
    EXPECT_FALSE(seen.launcherWindow && !seen.framed) << "a splash was shown";
}

// The application closes it early through the handle it is given; closing
// it never cancels the start.
TEST(SplashImage, TheApplicationClosesItEarly) {
    std::wstring exe = packedApplication(freshFolder(L"splash"), WINDOWED, std::nullopt, splashImage());
    for (const char* start : {"first start", "warm start"}) {
        Seen seen = startAndWatch(exe, false, true);
        EXPECT_EQ(seen.exitCode, 42u) << start;
        EXPECT_TRUE(seen.childStarted) << start;
        ASSERT_TRUE(seen.launcherWindow) << start;
        ASSERT_NE(seen.probeFirst, 0u) << start;
        EXPECT_LT(seen.launcherLast + 700, seen.probeFirst) << start << ": still there at " << seen.launcherLast << " ms";
    }
}

}  // namespace
