/*
 * Expands a path template into a bounded buffer. expandPathTemplate takes parts from
 * nextTemplatePart, copies literals one unit at a time and gives variables to appendValue, which
 * chooses the lookup. The output stays NUL-terminated throughout, and its measured length is the
 * only record of the write position. {PROGRAM_BASE} and {PROGRAM_DIR} come back into
 * expandPathTemplate through appendProgram. Two environment variables can supply the process id
 * and the start time in place of this process's own.
 */
#include "path_template.h"

#include <cstdio>
#include <cstdlib>

#include "../os/os.h"
#include "environment.h"
#include "template_grammar.h"
#include "wide_string.h"

constexpr size_t VALUE_CAPACITY = 1024;

static bool appendNarrow(char16_t* output, const char* text, size_t capacity) {
    for (; *text != 0; text++) {
        if (!appendWidenedByte(output, *text, capacity)) return false;
    }
    return true;
}

// A value that does not fit is VALUE_UNFIT, while a literal that does not fit is FAILED; the two
// end a start differently.
static ExpansionResult appended(bool fits) { return fits ? ExpansionResult::DONE : ExpansionResult::VALUE_UNFIT; }

bool isAbsolutePath(const char16_t* path) {
    // Each test reads the next unit only when the one before it matched, so a short path is not
    // read past its terminator. "C:temp" and "\temp" are refused, since both depend on the current
    // drive or folder.
    if (path[0] == u'/' || (path[0] == u'\\' && path[1] == u'\\')) return true;
    bool letter = (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
    return letter && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// A folder the unpack directory is made below must not depend on the
// current folder: a relative value (or none) would unpack wherever the
// launcher was started from.
static ExpansionResult appendFolder(char16_t* output, OsFolder folder, size_t capacity) {
    char16_t value[VALUE_CAPACITY];
    value[0] = 0;  // a lookup that fails leaves it empty: refused below
    if (folder == OS_FOLDER_TEMP) {
        // A result as large as the buffer or larger means the path did not fit. A result of 0 goes
        // on to the check for an absolute path.
        if (osGetTempPath(value, VALUE_CAPACITY) >= VALUE_CAPACITY) return ExpansionResult::VALUE_UNFIT;
    } else if (osGetFolderPath(folder, value) != 0) {
        return ExpansionResult::FOLDER_REFUSED;
    }
    if (!isAbsolutePath(value)) return ExpansionResult::FOLDER_REFUSED;
    return appended(appendBounded(output, value, capacity));
}

static ExpansionResult appendProcessId(char16_t* output, size_t capacity) {
    // The variable takes precedence over this process's own id, so processes that share it expand
    // {PID} alike.
    char16_t* marker = getEnvironmentValue("BELVAK_ONEFILE_PARENT");
    if (marker != nullptr) {
        // The digits are checked before anything is appended, so other text from the environment
        // does not get into the path. The copy is the caller's to free, whichever way this ends.
        bool fits = requireDigits(marker) && appendBounded(output, marker, capacity);
        free(marker);
        return appended(fits);
    }
    char digits[VALUE_CAPACITY];
    snprintf(digits, sizeof digits, "%lu", (unsigned long)osCurrentProcessId());
    return appended(appendNarrow(output, digits, capacity));
}

// The first use in a process fixes the time in BELVAK_ONEFILE_START, so every
// later use, here and in the child, gives the same digits.
static ExpansionResult appendStartTime(char16_t* output, size_t capacity) {
    char16_t* marker = getEnvironmentValue("BELVAK_ONEFILE_START");
    if (marker != nullptr) {
        bool fits = appendBounded(output, marker, capacity);
        free(marker);
        return appended(fits);
    }
    char narrow[64];
    // Zeroed because appendNarrow appends to an existing string. The time is built apart from
    // output, which already holds the earlier parts of the path.
    char16_t value[VALUE_CAPACITY] = {0};
    snprintf(narrow, sizeof narrow, "%lld", (long long)osSystemTimeAsFileTime());
    if (!appendNarrow(value, narrow, VALUE_CAPACITY)) return ExpansionResult::VALUE_UNFIT;
    // Stored before the append, so the time is fixed even when it does not fit this output.
    setEnvironmentValue("BELVAK_ONEFILE_START", value);
    return appended(appendBounded(output, value, capacity));
}

static ExpansionResult appendProgram(char16_t* end, size_t room, TemplateVariable variable) {
    // The inner expansion starts at end and clears only from there, so the text before it
    // survives. It goes one level deep, since {PROGRAM} itself is a plain lookup.
    ExpansionResult result = expandPathTemplate(end, u"{PROGRAM}", room);
    if (result != ExpansionResult::DONE) return result;
    if (variable == TEMPLATE_PROGRAM_BASE) {
        size_t length = wideLength(end);
        // "C:\Apps\Tool.EXE" becomes "C:\Apps\Tool". The length check keeps the comparison from
        // starting before end.
        if (length >= 4 && wideEqualIgnoringAsciiCase(end + length - 4, u".exe")) end[length - 4] = 0;
    } else {
        cutAtLastBackslash(end);
    }
    return ExpansionResult::DONE;
}

// Whatever is neither TEMP nor HOME counts as the cache folder. That holds because FOLDER_REFUSED,
// the one reason to ask, comes only from these three variables.
static OsFolder folderOf(TemplateVariable variable) {
    return variable == TEMPLATE_TEMP ? OS_FOLDER_TEMP : variable == TEMPLATE_HOME ? OS_FOLDER_PROFILE : OS_FOLDER_LOCAL_APP_DATA;
}

static ExpansionResult appendValue(char16_t* output, uint64_t capacity, TemplateVariable variable) {
    size_t length = wideLength(output);
    char16_t* end = output + length;
    // What is left, terminator included: 1024 units with 10 written leave 1014. Helpers given end
    // take room, those given output take the full capacity.
    uint32_t room = (uint32_t)(capacity - length);
    switch (variable) {
        case TEMPLATE_TEMP: return appendFolder(output, OS_FOLDER_TEMP, capacity);
        case TEMPLATE_PROGRAM: return osGetModuleFileName(end, room) != 0 ? ExpansionResult::DONE : ExpansionResult::FAILED;
        case TEMPLATE_PROGRAM_BASE:
        case TEMPLATE_PROGRAM_DIR: return appendProgram(end, room, variable);
        case TEMPLATE_PID: return appendProcessId(output, capacity);
        case TEMPLATE_HOME: return appendFolder(output, OS_FOLDER_PROFILE, capacity);
        case TEMPLATE_CACHE_DIR: return appendFolder(output, OS_FOLDER_LOCAL_APP_DATA, capacity);
        case TEMPLATE_TIME: return appendStartTime(output, capacity);
        case TEMPLATE_BUILD_ID:  // expanded by the packer, or at the child's arguments: never at a start
        case TEMPLATE_VERSION:
        case TEMPLATE_APP_DIR:
        case TEMPLATE_UNKNOWN: break;
    }
    return ExpansionResult::FAILED;
}

// The literal after a folder variable usually brings its own backslash: "C:\Temp\" and "\app"
// would otherwise give a doubled one.
static void trimTrailingBackslashes(char16_t* output) {
    size_t length = wideLength(output);
    while (length > 0 && output[length - 1] == u'\\') output[--length] = 0;
}

ExpansionResult expandPathTemplate(char16_t* output, const char16_t* pathTemplate, uint64_t capacity,
                                   const char** refusedVariable, size_t* rootLength) {
    // Every append finds its place by measuring output, so it must be a valid empty string before
    // the first part.
    output[0] = 0;
    if (rootLength != nullptr) *rootLength = 0;
    for (const char16_t* cursor = pathTemplate;;) {
        // Taken before nextTemplatePart moves the cursor; afterwards the first part could not be
        // told from later ones.
        bool first = cursor == pathTemplate;
        TemplatePart part = nextTemplatePart(&cursor);
        if (part.kind == TEMPLATE_END) return ExpansionResult::DONE;
        if (part.kind == TEMPLATE_LITERAL) {
            size_t length = wideLength(output);
            // One unit for the character and one for the NUL: with a capacity of 10, a length of 8
            // still takes one and a length of 9 fails.
            if (capacity - length < 2) return ExpansionResult::FAILED;
            output[length] = *part.start;
            output[length + 1] = 0;
            continue;
        }
        ExpansionResult result = appendValue(output, capacity, part.variable);
        if (result == ExpansionResult::FOLDER_REFUSED && refusedVariable != nullptr) {
            *refusedVariable = osFolderVariable(folderOf(part.variable));
        }
        if (result != ExpansionResult::DONE) return result;
        bool folder = part.variable == TEMPLATE_TEMP || part.variable == TEMPLATE_HOME || part.variable == TEMPLATE_CACHE_DIR;
        if (folder) trimTrailingBackslashes(output);
        // Measured after the trimming, so the root leaves out trailing backslashes: "{TEMP}\app"
        // with "C:\Temp\" gives 7.
        if (first && rootLength != nullptr && (folder || part.variable == TEMPLATE_PROGRAM_DIR)) *rootLength = wideLength(output);
    }
}
