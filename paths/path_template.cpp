#include "path_template.h"

#include <cstdio>
#include <cstdlib>

#include "../os/os.h"
#include "environment.h"
#include "template_grammar.h"
#include "wide_string.h"

constexpr size_t VALUE_CAPACITY = 1024;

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

static bool appendProgram(char16_t* end, size_t room, TemplateVariable variable) {
    if (!expandPathTemplate(end, u"{PROGRAM}", room)) return false;
    if (variable == TEMPLATE_PROGRAM_BASE) {
        size_t length = wideLength(end);
        if (length >= 4 && wideEqualIgnoringAsciiCase(end + length - 4, u".exe")) end[length - 4] = 0;
    } else {
        cutAtLastBackslash(end);
    }
    return true;
}

static bool appendValue(char16_t* output, uint64_t capacity, TemplateVariable variable) {
    size_t length = wideLength(output);
    char16_t* end = output + length;
    uint32_t room = (uint32_t)(capacity - length);
    switch (variable) {
        case TEMPLATE_TEMP: osGetTempPath(end, room); return true;  // nothing stored: empty value
        case TEMPLATE_PROGRAM: return osGetModuleFileName(end, room) != 0;
        case TEMPLATE_PROGRAM_BASE:
        case TEMPLATE_PROGRAM_DIR: return appendProgram(end, room, variable);
        case TEMPLATE_PID: appendProcessId(output, capacity); return true;
        case TEMPLATE_HOME: return appendFolder(output, OS_FOLDER_PROFILE, capacity);
        case TEMPLATE_CACHE_DIR: return appendFolder(output, OS_FOLDER_LOCAL_APP_DATA, capacity);
        case TEMPLATE_TIME: appendStartTime(output, capacity); return true;
        case TEMPLATE_UNKNOWN: break;
    }
    return false;
}

static void trimTrailingBackslashes(char16_t* output) {
    size_t length = wideLength(output);
    while (length > 0 && output[length - 1] == u'\\') output[--length] = 0;
}

bool expandPathTemplate(char16_t* output, const char16_t* pathTemplate, uint64_t capacity) {
    output[0] = 0;
    for (const char16_t* cursor = pathTemplate;;) {
        TemplatePart part = nextTemplatePart(&cursor);
        if (part.kind == TEMPLATE_END) return true;
        if (part.kind == TEMPLATE_LITERAL) {
            size_t length = wideLength(output);
            if (capacity - length < 2) return false;
            output[length] = *part.start;
            output[length + 1] = 0;
            continue;
        }
        if (!appendValue(output, capacity, part.variable)) return false;
        if (part.variable == TEMPLATE_TEMP || part.variable == TEMPLATE_HOME || part.variable == TEMPLATE_CACHE_DIR) {
            trimTrailingBackslashes(output);
        }
    }
}
