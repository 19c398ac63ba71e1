#include "command_line.h"

#include "../paths/wide_string.h"
#include "fixed_arguments.h"
#include "../os/os.h"

char16_t childCommandLine[CHILD_COMMAND_LINE_CAPACITY];
static size_t commandLineUnits;  // what the line takes, also where that is more than fits
static WidePath launcherPathForCommandLine;

void clearChildCommandLine() {
    childCommandLine[0] = 0;
    commandLineUnits = 0;
}

// A unit past the capacity is counted, not written: the caller learns how
// long the line would be, and the buffer always holds a terminated prefix.
static void put(char16_t unit) {
    if (commandLineUnits + 1 < CHILD_COMMAND_LINE_CAPACITY) {
        childCommandLine[commandLineUnits] = unit;
        childCommandLine[commandLineUnits + 1] = 0;
    }
    commandLineUnits++;
}

void countUnitsThatCannotFit(size_t units) { commandLineUnits += units; }

static bool needsQuotes(const char16_t* argument) {
    if (*argument == 0) return true;
    for (; *argument != 0; argument++) {
        char16_t unit = *argument;
        if (unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'"') return true;
    }
    return false;
}

static void appendRepeated(char16_t unit, size_t count) {
    for (size_t i = 0; i < count; i++) put(unit);
}

// The inverse of the system's splitting: backslashes are literal unless they
// precede a double quote, so only runs before a quote (or before the closing
// quote) are doubled.
void appendArgument(const char16_t* argument) {
    if (!needsQuotes(argument)) {
        for (; *argument != 0; argument++) put(*argument);
        return;
    }
    put(u'"');
    for (const char16_t* unit = argument;; unit++) {
        size_t backslashes = 0;
        while (*unit == u'\\') backslashes++, unit++;
        if (*unit == 0) {
            appendRepeated(u'\\', 2 * backslashes);
            break;
        }
        if (*unit == u'"') {
            appendRepeated(u'\\', 2 * backslashes + 1);
        } else {
            appendRepeated(u'\\', backslashes);
        }
        put(*unit);
    }
    put(u'"');
}

void appendArgumentSeparator() { put(u' '); }

CommandLineBuild buildChildCommandLine(const char16_t* unpackDirectory, FixedArguments* fixed, size_t* units,
                                       int32_t* systemError) {
    int count = 0;
    char16_t** arguments = osSplitCommandLine(&count);
    // The system could not split the command line (it only fails when out of
    // memory). Starting the child without its arguments would run it wrongly,
    // so the launch is reported as failed.
    if (arguments == nullptr || count < 1) {
        *systemError = (int32_t)osLastError();
        return COMMAND_LINE_UNSPLIT;
    }
    clearChildCommandLine();
    if (launcherPathForCommandLine[0] == 0 &&
        osGetModuleFileName(launcherPathForCommandLine, WIDE_PATH_CAPACITY) == 0) {
        return COMMAND_LINE_NO_OWN_PATH;
    }
    appendArgument(launcherPathForCommandLine);
    appendFixedArguments(fixed, unpackDirectory);
    for (int i = 1; i < count; i++) {
        appendArgumentSeparator();
        appendArgument(arguments[i]);
    }
    *units = commandLineUnits;
    return COMMAND_LINE_BUILT;
}
