#include "harness.h"

#include <atomic>
#include <thread>

#include "test_paths.h"

namespace harness {

std::string utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), out.data(), size);
    return out;
}

std::wstring freshFolder(const std::wstring& label) {
    static unsigned counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);  // Wine reuses small process ids from run to run
    std::wstring path = std::wstring(temp) + L"quorlin-" + std::to_wstring(now.QuadPart) + L"-" +
                        std::to_wstring(++counter) + L"-" + label;
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

std::string readFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(file);
    }
}

HANDLE holdAgainstWriting(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Wine's own export: the Unix path of a Windows one.
static std::wstring unixPath(const std::wstring& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    static Convert convert = (Convert)(void*)GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name");
    char* unix = convert != nullptr ? convert(path.c_str()) : nullptr;
    if (unix == nullptr) return L"";
    std::wstring out = wide(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Runs a Unix program (Wine starts ELF files natively); its exit code does not
// come back, so the caller waits for what it makes.
static void runUnix(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = program + L" " + arguments;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW((L"Z:\\bin\\" + program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

static bool waitFor(const std::wstring& path, bool present) {
    for (int i = 0; i < 200; i++) {
        if (exists(path) == present) return true;
        Sleep(25);
    }
    return false;
}

bool makeUnixLink(const std::wstring& target, const std::wstring& link) {
    std::wstring parent = link.substr(0, link.rfind(L'\\'));
    std::wstring name = link.substr(link.rfind(L'\\') + 1);
    runUnix(L"ln", L"-s \"" + unixPath(target) + L"\" \"" + unixPath(parent) + L"/" + name + L"\"");
    return waitFor(link, true);
}

bool removeUnixLink(const std::wstring& link) {
    runUnix(L"rm", L"-f \"" + unixPath(link) + L"\"");
    return waitFor(link, false);
}

std::wstring launcherStub() { return QUORLIN_TEST_LAUNCHER; }

std::string probeBytes() {
    static std::string bytes = readFile(QUORLIN_TEST_PROBE);
    return bytes;
}

bool updateRcdata(const std::wstring& path, uint16_t id, const std::string& data) {
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                    (void*)data.data(), (DWORD)data.size());
    return EndUpdateResourceW(update, FALSE);
}

// The launchers these tests make show no progress window (its settings
// resource: the flag unit 1, then an empty text). Under Wine without a
// display, the first window a process makes starts Wine's desktop process,
// which takes over the launcher's output pipe and keeps it open long after
// the launcher ended; the window's own tests run under Xvfb, where it is real.
void makeLauncher(const std::wstring& path, const std::optional<std::string>& resource,
                  const std::optional<std::string>& entryIndex) {
    CopyFileW(launcherStub().c_str(), path.c_str(), FALSE);
    if (resource) updateRcdata(path, 27, *resource);
    if (resource && entryIndex) updateRcdata(path, 29, *entryIndex);
    if (resource) updateRcdata(path, 32, std::string("\x01\x00\x00\x00", 4));
}

// Everything written to the pipe until its last writer closes it. A pipe
// that a killed process's own child (or a Wine process that never quite
// ended) keeps open is given up 30 s after the process ended, with a note,
// so that a test fails rather than waits without end.
static std::string readAll(HANDLE pipe, const std::atomic<ULONGLONG>* processEndedAt) {
    std::string out;
    char chunk[4096];
    for (;;) {
        DWORD available = 0, got = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer closed it
        if (available > 0) {
            if (!ReadFile(pipe, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr)) break;
            out.append(chunk, got);
            continue;
        }
        ULONGLONG ended = processEndedAt->load();
        if (ended != 0 && GetTickCount64() - ended > 30000) {
            out += "\n[harness: the pipe stayed open 30 s after the process ended]\n";
            break;
        }
        Sleep(2);
    }
    std::string cleaned;
    for (size_t i = 0; i < out.size(); i++) {
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) cleaned += out[i];
    }
    return cleaned;
}

// The current environment with additions, as a block for CreateProcessW.
static std::wstring environmentBlock(const std::map<std::wstring, std::wstring>& additions) {
    std::map<std::wstring, std::wstring> variables;
    wchar_t* strings = GetEnvironmentStringsW();
    for (wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(strings);
    for (auto& [name, value] : additions) {
        if (value.empty()) variables.erase(name);
        else variables[name] = value;
    }
    std::wstring block;
    for (auto& [name, value] : variables) block += name + L"=" + value + L'\0';
    return block + L'\0';
}

Outcome run(const std::wstring& program, const std::wstring& commandLine, const std::wstring& localAppData,
        const std::map<std::wstring, std::wstring>& environment, DWORD timeoutMs, const std::wstring& killOnceExists) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::map<std::wstring, std::wstring> additions = environment;
    additions[L"QUORLIN_TEST_LOCALAPPDATA"] = localAppData;
    std::wstring block = environmentBlock(additions);
    std::wstring line = commandLine;
    PROCESS_INFORMATION process = {};
    Outcome result = {0xDEADBEEF, "", "", 0};
    // Wine now and then refuses one of several processes started at once
    // with ERROR_INTERNAL_ERROR before the program runs at all; the start is
    // tried again then, and any other refusal is reported at once.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5 && !started; attempt++) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 (void*)block.c_str(), nullptr, &startup, &process);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        result.err = "CreateProcessW failed: " + std::to_string(GetLastError());
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    std::atomic<ULONGLONG> endedAt{0};
    std::thread outReader([&] { result.out = readAll(outRead, &endedAt); });
    std::thread errReader([&] { result.err = readAll(errRead, &endedAt); });
    // A Wine process killed while it still starts up was seen to hang for
    // good on a loaded machine: a kill meant for its work waits for a sign of it.
    for (int waited = 0; !killOnceExists.empty() && !exists(killOnceExists) && waited < 60000; waited += 5) {
        if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) break;
    }
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        // Under Wine on a loaded machine, a process killed in its first
        // milliseconds was seen to live on: the kill is repeated until it ends.
        // Given up after a minute, so that a test fails rather than hangs.
        int kills = 0;
        do {
            TerminateProcess(process.hProcess, 0xDEADBEEF);
        } while (WaitForSingleObject(process.hProcess, 2000) != WAIT_OBJECT_0 && ++kills < 30);
    }
    endedAt = GetTickCount64();
    outReader.join();
    errReader.join();
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) result.err += "\n[harness: the process did not end after 30 kills]\n";
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = code;
    result.processId = process.dwProcessId;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

std::wstring quoteForCommandLine(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            backslashes++;
            continue;
        }
        out.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += unit;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

std::map<std::string, std::string> probeReport(const std::string& out) {
    std::map<std::string, std::string> report;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return report;
}

}  // namespace harness
