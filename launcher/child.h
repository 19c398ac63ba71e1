// Starting and supervising the child program.
#pragma once
#include <cstdint>

constexpr uint32_t CONSOLE_GRACE_MILLISECONDS = 5000;

// The C runtime's first argument, as the launcher's caller wrote it.
extern const char16_t* launcherArgument0;

int32_t launchChild();
bool onConsoleControl(uint32_t event);
