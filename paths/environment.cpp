#include "environment.h"

#include <cstdio>
#include <cstdlib>

#include "../os/os.h"
#include "wide_string.h"

constexpr size_t NAME_CAPACITY = 40;
constexpr uint32_t VALUE_CAPACITY = 32768;  // the platform's limit, terminator included
constexpr size_t NUMBER_CAPACITY = 128;

static bool widenName(char16_t* wide, const char* name) {
    wide[0] = 0;
    for (; *name != 0; name++) {
        if (!appendWidenedByte(wide, *name, NAME_CAPACITY)) return false;
    }
    return true;
}

// Read straight into the caller's copy: 64 KiB, kept off the stack and out
// of any state shared between calls.
char16_t* getEnvironmentValue(const char* name) {
    char16_t wideName[NAME_CAPACITY];
    if (!widenName(wideName, name)) return nullptr;
    char16_t* value = (char16_t*)malloc(VALUE_CAPACITY * sizeof(char16_t));
    if (value == nullptr) return nullptr;
    uint32_t length = osGetEnvironmentVariable(wideName, value, VALUE_CAPACITY);
    if (length != 0 && length < VALUE_CAPACITY) return value;
    free(value);
    return nullptr;
}

bool setEnvironmentValue(const char* name, const char16_t* value) {
    char16_t wideName[NAME_CAPACITY];
    return widenName(wideName, name) && osSetEnvironmentVariable(wideName, value);
}

// Written unsigned: a process id is an unsigned 32-bit value, so no id can
// come out with a sign that a later digit check would refuse.
bool setEnvironmentNumber(const char* name, uint32_t number) {
    char narrow[NUMBER_CAPACITY];
    char16_t wide[NUMBER_CAPACITY];
    snprintf(narrow, sizeof narrow, "%lu", (unsigned long)number);
    wide[0] = 0;
    for (const char* digit = narrow; *digit != 0; digit++) {
        if (!appendWidenedByte(wide, *digit, NUMBER_CAPACITY)) return false;
    }
    return setEnvironmentValue(name, wide);
}

bool fullVerificationAsked() {
    const char* VERIFY_VARIABLE = "QUORLIN_VERIFY";
    char16_t* value = getEnvironmentValue(VERIFY_VARIABLE);
    bool full = value != nullptr && wideEqual(value, u"full");
    free(value);
    return full;
}
