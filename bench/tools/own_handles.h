// The start-up information that hands a child this process's own standard
// handles, for the benchmark's programs that start one.
#pragma once
#include <windows.h>

inline STARTUPINFOW startupWithOwnHandles() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return startup;
}
