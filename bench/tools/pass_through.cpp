// The floor of any launcher that runs the application as a child process:
// starts a program that is already unpacked, with the rest of its own
// command line unchanged and its standard handles, waits for it and ends
// with its exit code. Nothing is checked or unpacked.
//
// usage: pass-through.exe PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <initializer_list>

#include "own_handles.h"

// The command line after the first argument, as it was written: the
// program's own arguments are passed on without being parsed.
static wchar_t* afterFirstArgument(wchar_t* line) {
    bool quoted = false;
    for (; *line != 0 && (quoted || (*line != L' ' && *line != L'\t')); line++) {
        if (*line == L'"') quoted = !quoted;
    }
    while (*line == L' ' || *line == L'\t') line++;
    return line;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    // The child's command line: the program, quoted, then the arguments that
    // followed it, up to the 32,767 units the system allows (wsprintfW would
    // stop at 1,024).
    wchar_t* rest = afterFirstArgument(afterFirstArgument(GetCommandLineW()));
    static wchar_t line[32768];
    size_t length = 0;
    for (const wchar_t* part : {L"\"", (const wchar_t*)argv[1], L"\" ", (const wchar_t*)rest}) {
        for (; *part != 0; part++) {
            if (length + 1 >= sizeof line / sizeof line[0]) return 2;  // longer than the system allows
            line[length++] = *part;
        }
    }
    line[length] = 0;
    STARTUPINFOW startup = startupWithOwnHandles();
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) return 3;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return (int)code;
}
