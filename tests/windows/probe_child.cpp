// The child program of the end-to-end tests. It reports what it received as
// lines "key=value" in UTF-8 on standard output: its arguments as the system
// splits them, the launcher's markers and its own path. QUORLIN_PROBE_SLEEP_MS
// makes it wait first (after creating QUORLIN_PROBE_STARTED_FILE, when set),
// QUORLIN_PROBE_WAIT_FILE until that file exists (a minute at most);
// QUORLIN_PROBE_EXIT sets its exit code; QUORLIN_PROBE_HELPER starts a
// detached copy of it that runs for that many milliseconds: with
// QUORLIN_PROBE_HELPER_FROM the program at that path instead of a copy,
// with QUORLIN_PROBE_HELPER_LOAD loading that file beside the probe as a
// DLL, with QUORLIN_PROBE_HELPER_IN in that folder beside the probe as its
// current directory, with QUORLIN_PROBE_HELPER_UNTIL running until that file
// exists (a minute at most); the helper makes QUORLIN_PROBE_HELPER_READY
// once it has loaded what it loads. QUORLIN_PROBE_READ names a file
// beside it whose bytes it reports as "read"; QUORLIN_PROBE_HOLD one it keeps
// open without write sharing while it runs. QUORLIN_PROBE_LIST makes it
// report every file below its own folder as "file=NAME FNV-1a-64" (after the
// wait), launcher's ".quorlin-" files left out. The started file holds its
// process id and its launcher's. QUORLIN_PROBE_CTRL_C "ignore"
// makes it ignore Ctrl+C; a number makes it end that many milliseconds
// after Ctrl+C, with the line "ctrl-c=handled" and exit code 7.
// QUORLIN_PROBE_WINDOW_MS shows a visible top-level window titled "Probe
// Window" after that many milliseconds and keeps it for a second (after
// the other steps, before the report). QUORLIN_PROBE_CLOSE_SPLASH posts
// WM_CLOSE to the window QUORLIN_SPLASH_WINDOW names, first of all, as an
// application that is ready closes its launcher's splash.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

static void writeLine(const std::wstring& key, const std::wstring& value) {
    std::wstring line = key + L"=" + value + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), (int)line.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), (int)line.size(), utf8.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), (DWORD)utf8.size(), &written, nullptr);
}

static bool variable(const wchar_t* name, std::wstring& value) {
    static wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    if (length == 0 || length >= 32768) return false;
    value = buffer;
    return true;
}

static std::wstring fnv1a64(const std::wstring& path) {
    uint64_t hash = 14695981039346656037ull;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    unsigned char bytes[65536];
    DWORD got = 0;
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, bytes, sizeof bytes, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    if (file == INVALID_HANDLE_VALUE) return L"unreadable";
    CloseHandle(file);
    wchar_t text[17];
    for (int i = 0; i < 16; i++) text[i] = L"0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
    text[16] = 0;
    return text;
}

static void listTree(const std::wstring& folder, const std::wstring& prefix) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L".." || (prefix.empty() && name.rfind(L".quorlin-", 0) == 0)) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            listTree(folder + L"\\" + name, prefix + name + L"\\");
        } else {
            writeLine(L"file", prefix + name + L" " + fnv1a64(folder + L"\\" + name));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Pumps the messages of this thread's windows for the given time.
static void pumpFor(DWORD milliseconds) {
    ULONGLONG until = GetTickCount64() + milliseconds;
    for (ULONGLONG now; (now = GetTickCount64()) < until;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)(until - now), QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
}

static void showWindowAfter(DWORD milliseconds) {
    Sleep(milliseconds);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuorlinProbeWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Probe Window", WS_OVERLAPPEDWINDOW, 100, 100, 300,
                                  200, nullptr, nullptr, windowClass.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    pumpFor(1000);
    DestroyWindow(window);
}

static DWORD ctrlCDelayMs;

static BOOL WINAPI onCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    Sleep(ctrlCDelayMs);
    writeLine(L"ctrl-c", L"handled");
    ExitProcess(7);
}

static std::wstring besideMe(const std::wstring& name) {
    wchar_t self[4096];
    DWORD length = GetModuleFileNameW(nullptr, self, 4096);
    std::wstring path(self, length);
    return path.substr(0, path.rfind(L'\\') + 1) + name;
}

// A copy of this program, started as a helper that outlives the application
// is: detached, inheriting no handle (so not the launcher's in-use mark
// either), running for the given time. Its process id goes out as "helper".
static void startHelper(const std::wstring& milliseconds) {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring program = self, load, in;
    variable(L"QUORLIN_PROBE_HELPER_FROM", program);
    if (variable(L"QUORLIN_PROBE_HELPER_LOAD", load)) {
        SetEnvironmentVariableW(L"QUORLIN_PROBE_HELPER_LOAD", besideMe(load).c_str());
    }
    bool standsIn = variable(L"QUORLIN_PROBE_HELPER_IN", in);
    SetEnvironmentVariableW(L"QUORLIN_PROBE_HELPER", nullptr);
    SetEnvironmentVariableW(L"QUORLIN_PROBE_HELPER_FOR", milliseconds.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                       nullptr, standsIn ? besideMe(in).c_str() : nullptr, &startup, &process)) {
        writeLine(L"helper", std::to_wstring(process.dwProcessId));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    SetEnvironmentVariableW(L"QUORLIN_PROBE_HELPER_FOR", nullptr);
}

int wmain(int, wchar_t**) {
    std::wstring value;
    if (variable(L"QUORLIN_PROBE_CLOSE_SPLASH", value) && variable(L"QUORLIN_SPLASH_WINDOW", value)) {
        PostMessageW((HWND)(uintptr_t)wcstoul(value.c_str(), nullptr, 10), WM_CLOSE, 0, 0);
    }
    if (variable(L"QUORLIN_PROBE_HELPER_FOR", value)) {
        std::wstring library, ready, until;
        if (variable(L"QUORLIN_PROBE_HELPER_LOAD", library) && LoadLibraryW(library.c_str()) == nullptr) return 3;
        if (variable(L"QUORLIN_PROBE_HELPER_READY", ready)) {
            CloseHandle(CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        }
        Sleep((DWORD)wcstoul(value.c_str(), nullptr, 10));
        for (int waited = 0; variable(L"QUORLIN_PROBE_HELPER_UNTIL", until) && waited < 60000; waited += 20) {
            if (GetFileAttributesW(until.c_str()) != INVALID_FILE_ATTRIBUTES) break;
            Sleep(20);
        }
        return 0;
    }
    if (variable(L"QUORLIN_PROBE_HELPER", value)) startHelper(value);
    if (variable(L"QUORLIN_PROBE_CTRL_C", value)) {
        if (value == L"ignore") {
            SetConsoleCtrlHandler(nullptr, TRUE);
        } else {
            ctrlCDelayMs = (DWORD)wcstoul(value.c_str(), nullptr, 10);
            SetConsoleCtrlHandler(onCtrlC, TRUE);
        }
    }
    if (variable(L"QUORLIN_PROBE_HOLD", value)) {
        CreateFileW(besideMe(value).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (variable(L"QUORLIN_PROBE_STARTED_FILE", value)) {
        std::wstring parent;
        variable(L"BELVAK_ONEFILE_PARENT", parent);
        std::string ids = std::to_string(GetCurrentProcessId()) + " " + std::string(parent.begin(), parent.end());
        HANDLE started = CreateFileW(value.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(started, ids.data(), (DWORD)ids.size(), &written, nullptr);
        CloseHandle(started);
    }
    if (variable(L"QUORLIN_PROBE_SLEEP_MS", value)) Sleep((DWORD)wcstoul(value.c_str(), nullptr, 10));
    for (int waited = 0; variable(L"QUORLIN_PROBE_WAIT_FILE", value) && waited < 60000; waited += 20) {
        if (GetFileAttributesW(value.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(20);
    }
    if (variable(L"QUORLIN_PROBE_WINDOW_MS", value)) showWindowAfter((DWORD)wcstoul(value.c_str(), nullptr, 10));
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    writeLine(L"argc", std::to_wstring(count));
    for (int i = 0; i < count; i++) writeLine(L"arg" + std::to_wstring(i), arguments[i]);
    for (const wchar_t* name : {L"BELVAK_ONEFILE_PARENT", L"BELVAK_ONEFILE_DIRECTORY", L"BELVAK_ORIGINAL_ARGV0",
                                L"BELVAK_ONEFILE_START", L"QUORLIN_APP_DIR"}) {
        if (variable(name, value)) writeLine(name, value);
    }
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    writeLine(L"self", self);
    if (variable(L"QUORLIN_PROBE_READ", value)) {
        HANDLE file = CreateFileW(besideMe(value).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        char bytes[4096];
        DWORD got = 0;
        if (file == INVALID_HANDLE_VALUE || !ReadFile(file, bytes, sizeof bytes, &got, nullptr)) got = 0;
        CloseHandle(file);
        std::string text(bytes, got);
        writeLine(L"read", std::wstring(text.begin(), text.end()));
    }
    if (variable(L"QUORLIN_PROBE_LIST", value)) {
        std::wstring self = besideMe(L"");
        listTree(self.substr(0, self.size() - 1), L"");
    }
    return variable(L"QUORLIN_PROBE_EXIT", value) ? (int)wcstoul(value.c_str(), nullptr, 10) : 0;
}
