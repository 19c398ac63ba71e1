// Environment variables named by compiled-in ASCII names, widened into a
// 40-unit buffer (so a name has at most 39 characters) before each call. A
// longer name is never looked up: it reads as unset and cannot be set.
#pragma once
#include <cstdint>

char16_t* getEnvironmentValue(const char* name);  // malloc'd copy; null when unset or empty
bool setEnvironmentValue(const char* name, const char16_t* value);
bool setEnvironmentNumber(const char* name, uint32_t number);

// QUORLIN_VERIFY=full: this start reads every byte of every file, as when it
// keeps no verified state (for support, and for tests). Any other value, or
// none, leaves the warm start as it is.
bool fullVerificationAsked();
