// Runs one command line as a child process and writes, to a result file, the
// seconds from just before its start to its end, its peak memory and its
// exit code. Timing from inside Windows keeps Wine's own start-up out of the
// figure; the child inherits the standard handles, so the benchmark can send
// its output to /dev/null from the Linux side.
//
// usage: bench-timer.exe RESULT_FILE "COMMAND LINE"
#include <windows.h>
#include <psapi.h>

#include "own_handles.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench-timer.exe RESULT_FILE \"COMMAND LINE\"\n");
        return 2;
    }
    std::wstring commandLine = argv[2];
    STARTUPINFOW startup = startupWithOwnHandles();
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "bench-timer: cannot start %ls (error %lu)\n", argv[2], GetLastError());
        return 2;
    }
    // The peak is sampled while the child lives: Wine has no figures for a
    // process that has ended. The system keeps the peak itself, so a sample
    // shortly before the end holds it (short of a rise in the last moments).
    SIZE_T peak = 0;
    while (WaitForSingleObject(process.hProcess, 2) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory) && memory.PeakWorkingSetSize > peak) {
            peak = memory.PeakWorkingSetSize;
        }
    }
    QueryPerformanceCounter(&end);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    FILE* result = _wfopen(argv[1], L"w");
    if (result == nullptr) return 2;
    fprintf(result, "%.6f %llu %lu\n", (double)(end.QuadPart - start.QuadPart) / frequency.QuadPart,
            (unsigned long long)peak, code);
    fclose(result);
    return 0;
}
