// Messages a windowed user sees. Run under Xvfb by message-box-test.sh, where
// Wine's message boxes are real windows: this program finds the launcher's
// box by its title, reads its text and closes it. Where the message has
// somewhere to go, or the launcher is a console program, no box may appear:
// the launcher must end by itself.
#include <gtest/gtest.h>

#include "../../packer/pack/build_identity.h"
#include "../../packer/pe/pe_header.h"
#include "../host/test_support.h"
#include "harness.h"

using namespace harness;

namespace {

struct Box {
    bool found = false;
    std::wstring text;
};

BOOL CALLBACK readStatic(HWND child, LPARAM into) {
    wchar_t className[64] = {}, text[4096] = {};
    GetClassNameW(child, className, 64);
    GetWindowTextW(child, text, 4096);
    if (_wcsicmp(className, L"Static") == 0 && text[0] != 0) *(std::wstring*)into = text;
    return TRUE;
}

// Waits for the window titled so, reads its text and closes it; or, when the
// process ends first, reports that no box was found.
Box closeBoxOf(HANDLE process, const std::wstring& title, DWORD timeoutMs) {
    Box box;
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        HWND window = FindWindowW(nullptr, title.c_str());
        if (window != nullptr) {
            Sleep(200);  // the box fills in its text as it opens
            EnumChildWindows(window, readStatic, (LPARAM)&box.text);
            box.found = true;
            PostMessageW(window, WM_CLOSE, 0, 0);
            return box;
        }
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return box;
    }
    return box;
}

enum Attached { NOTHING, ERROR_TO_FILE, OUTPUT_TO_FILE };

struct Started {
    uint32_t exitCode = 0xDEADBEEF;
    Box box;
    std::string written;  // what reached the file, when one was attached
};

// Starts exe as Explorer would (no standard handles, no console) or with one
// stream in a file, and waits for it, closing a box that appears.
Started startAndWatch(const std::wstring& exe, const std::wstring& title, Attached attached) {
    std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
    std::wstring appData = folder + L"\\appdata";
    CreateDirectoryW(appData.c_str(), nullptr);
    SetEnvironmentVariableW(L"QUORLIN_TEST_LOCALAPPDATA", appData.c_str());
    std::wstring written = folder + L"\\written.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = attached == NOTHING ? nullptr
                                      : CreateFileW(written.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                    CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = attached == OUTPUT_TO_FILE ? file : nullptr;
    startup.hStdError = attached == ERROR_TO_FILE ? file : nullptr;
    std::wstring line = quoteForCommandLine(exe);
    PROCESS_INFORMATION process = {};
    Started started;
    BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, file != nullptr, DETACHED_PROCESS, nullptr,
                             nullptr, &startup, &process);
    if (file != nullptr) CloseHandle(file);
    if (!ok) return started;
    started.box = closeBoxOf(process.hProcess, title, 30000);
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 0xDEADBEEF);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    started.exitCode = code;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (attached != NOTHING) started.written = readFile(written);
    return started;
}

// A launcher that fails before its child starts: one without a payload (as a
// damaged download is), or one whose unpack directory cannot be expanded.
enum Fault { NO_PAYLOAD, BAD_TEMPLATE };

// The application's name, when given, rides in the application resource.
std::wstring brokenLauncher(const std::wstring& name, Fault fault, bool console,
                            const std::u16string& applicationName = u"") {
    std::wstring exe = freshFolder(L"box") + L"\\" + name + L".exe";
    makeLauncher(exe, fault == NO_PAYLOAD ? std::optional<std::string>() : std::optional<std::string>("QZY"));
    if (!applicationName.empty()) {
        updateRcdata(exe, 30, quorlin::applicationResource(applicationName, 0x1234, 0));
    }
    if (fault == BAD_TEMPLATE) updateRcdata(exe, 28, testsupport::utf16le(u"{NOPE}\\App") + std::string(2, '\0'));
    if (console) {
        std::string bytes = readFile(exe);
        quorlin::setPeSubsystem(bytes, quorlin::SUBSYSTEM_WINDOWS_CONSOLE);
        writeFile(exe, bytes);
    }
    return exe;
}

const char* const HEADER_MESSAGE = "Error, couldn't find attached data header.";
const char* const TEMPLATE_MESSAGE = "Error, couldn't runtime expand spec '{NOPE}\\App'.";

TEST(MessageBoxes, ThereIsADisplay) {
    wchar_t display[256];
    ASSERT_NE(GetEnvironmentVariableW(L"DISPLAY", display, 256), 0u) << "run me through message-box-test.sh";
}

TEST(MessageBoxes, WindowedLauncherWithNowhereToWriteShowsTheMessage) {
    struct Case {
        Fault fault;
        const char* text;
        uint32_t exitCode;
    } cases[] = {
        {NO_PAYLOAD, HEADER_MESSAGE, 2},
        {BAD_TEMPLATE, TEMPLATE_MESSAGE, 3},
    };
    for (const Case& c : cases) {
        std::wstring title = L"Br\u00f8ken Tool";
        Started started = startAndWatch(brokenLauncher(title, c.fault, false), title, NOTHING);
        EXPECT_TRUE(started.box.found) << c.text;
        EXPECT_EQ(utf8(started.box.text), c.text);
        EXPECT_EQ(started.exitCode, c.exitCode) << c.text;
    }
}

// A renamed download still shows the application's own name.
TEST(MessageBoxes, TitledWithTheApplicationsName) {
    Started started = startAndWatch(brokenLauncher(L"setup (1)", NO_PAYLOAD, false, u"Quorlin Notes"), L"Quorlin Notes",
                                    NOTHING);
    EXPECT_TRUE(started.box.found);
    EXPECT_EQ(utf8(started.box.text), HEADER_MESSAGE);
    EXPECT_EQ(started.exitCode, 2u);
}

TEST(MessageBoxes, NoneWhereTheMessageHasSomewhereToGo) {
    struct Case {
        const char* what;
        Fault fault;
        bool console;
        Attached attached;
        std::string written;
        uint32_t exitCode;
    } cases[] = {
        {"standard error in a file", BAD_TEMPLATE, false, ERROR_TO_FILE, std::string(TEMPLATE_MESSAGE) + "\n", 3},
        {"standard output in a file", NO_PAYLOAD, false, OUTPUT_TO_FILE, std::string(HEADER_MESSAGE) + "\n", 2},
        {"a console program with nothing attached", NO_PAYLOAD, true, NOTHING, "", 2},
        {"a console program, expansion", BAD_TEMPLATE, true, NOTHING, "", 3},
    };
    for (const Case& c : cases) {
        std::wstring title = L"Quiet Tool";
        Started started = startAndWatch(brokenLauncher(title, c.fault, c.console), title, c.attached);
        EXPECT_FALSE(started.box.found) << c.what << ": " << utf8(started.box.text);
        EXPECT_EQ(started.exitCode, c.exitCode) << c.what;
        // The runtime writes text mode: "\n" becomes "\r\n" in a file.
        std::string written = started.written;
        for (size_t at; (at = written.find("\r\n")) != std::string::npos;) written.erase(at, 1);
        EXPECT_EQ(written, c.written) << c.what;
    }
}

}  // namespace
