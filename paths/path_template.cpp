#include "path_template.h"

#include <cstdio>
#include <cstdlib>

#include "../os/os.h"
#include "environment.h"
#include "wide_string.h"

constexpr size_t NAME_CAPACITY = 1024;
constexpr size_t VALUE_CAPACITY = 1024;

enum Variable { TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, TIME, UNKNOWN };

static Variable lookUp(const char16_t* name) {
    static const char16_t* const names[] = {u"TEMP", u"PROGRAM", u"PROGRAM_BASE", u"PROGRAM_DIR",
                                            u"PID",  u"HOME",    u"CACHE_DIR",    u"TIME"};
    for (int i = 0; i < UNKNOWN; i++) {
        if (wideEqualIgnoringAsciiCase(name, names[i])) return (Variable)i;
    }
    return UNKNOWN;
}

static void appendNarrow(char16_t* output, const char* text, size_t capacity) {
    for (; *text != 0; text++) appendWidenedByte(output, *text, capacity);
}

static bool appendFolder(char16_t* output, OsFolder folder, size_t capacity) {
    char16_t value[VALUE_CAPACITY];
    if (osGetFolderPath(folder, value) != 0) return false;
    appendBounded(output, value, capacity);
    return true;
}

static void appendProcessId(char16_t* output, size_t capacity) {
    char16_t* marker = getEnvironmentValue("BELVAK_ONEFILE_PARENT");
    if (marker != nullptr) {
        requireDigits(marker);
        appendBounded(output, marker, capacity);
        free(marker);
        return;
    }
    char digits[VALUE_CAPACITY];
    snprintf(digits, sizeof digits, "%lu", (unsigned long)osCurrentProcessId());
    appendNarrow(output, digits, capacity);
}

// The first use in a process fixes the time in BELVAK_ONEFILE_START, so every
// later use, here and in the child, gives the same digits.
static void appendStartTime(char16_t* output, size_t capacity) {
    char16_t* marker = getEnvironmentValue("BELVAK_ONEFILE_START");
    if (marker != nullptr) {
        appendBounded(output, marker, capacity);
        free(marker);
        return;
    }
    char narrow[64];
    char16_t value[VALUE_CAPACITY] = {0};
    snprintf(narrow, sizeof narrow, "%lld", (long long)osSystemTimeAsFileTime());
    appendNarrow(value, narrow, VALUE_CAPACITY);
    setEnvironmentValue("BELVAK_ONEFILE_START", value);
    appendBounded(output, value, capacity);
}

static bool appendProgram(char16_t* end, size_t room, Variable variable) {
    if (!expandPathTemplate(end, u"{PROGRAM}", room)) return false;
    if (variable == PROGRAM_BASE) {
        size_t length = wideLength(end);
        if (length >= 4 && wideEqualIgnoringAsciiCase(end + length - 4, u".exe")) end[length - 4] = 0;
    } else {
        cutAtLastBackslash(end);
    }
    return true;
}

static bool appendValue(char16_t* output, uint64_t capacity, Variable variable) {
    size_t length = wideLength(output);
    char16_t* end = output + length;
    uint32_t room = (uint32_t)(capacity - length);
    switch (variable) {
        case TEMP: osGetTempPath(end, room); return true;  // nothing stored: empty value
        case PROGRAM: return osGetModuleFileName(end, room) != 0;
        case PROGRAM_BASE:
        case PROGRAM_DIR: return appendProgram(end, room, variable);
        case PID: appendProcessId(output, capacity); return true;
        case HOME: return appendFolder(output, OS_FOLDER_PROFILE, capacity);
        case CACHE_DIR: return appendFolder(output, OS_FOLDER_LOCAL_APP_DATA, capacity);
        case TIME: appendStartTime(output, capacity); return true;
        case UNKNOWN: break;
    }
    return false;
}

static void trimTrailingBackslashes(char16_t* output) {
    size_t length = wideLength(output);
    while (length > 0 && output[length - 1] == u'\\') output[--length] = 0;
}

bool expandPathTemplate(char16_t* output, const char16_t* pathTemplate, uint64_t capacity) {
    char16_t name[NAME_CAPACITY];
    size_t nameLength = 0;
    bool collecting = false;
    bool nameTooLong = false;  // longer than any variable: refused at its "}"
    output[0] = 0;
    for (const char16_t* unit = pathTemplate; *unit != 0; unit++) {
        if (*unit == u'{') {
            collecting = true;
            nameLength = 0;
            nameTooLong = false;
        } else if (collecting && *unit == u'}') {
            collecting = false;
            name[nameLength] = 0;
            Variable variable = nameTooLong ? UNKNOWN : lookUp(name);
            if (!appendValue(output, capacity, variable)) return false;
            if (variable == TEMP || variable == HOME || variable == CACHE_DIR) {
                trimTrailingBackslashes(output);
            }
        } else if (collecting) {
            if (nameLength + 1 < NAME_CAPACITY) name[nameLength++] = *unit;
            else nameTooLong = true;
        } else {
            // A "}" outside a name has no meaning in the grammar; it is kept
            // as literal text like any other unit.
            size_t length = wideLength(output);
            if (capacity - length < 2) return false;
            output[length] = *unit;
            output[length + 1] = 0;
        }
    }
    return true;
}
