#include "command_line.h"

#include "../paths/wide_string.h"
#include "fixed_arguments.h"
#include "messages.h"
#include "../os/os.h"

char16_t childCommandLine[CHILD_COMMAND_LINE_CAPACITY];
static WidePath launcherPathForCommandLine;

static bool needsQuotes(const char16_t* argument) {
    if (*argument == 0) return true;
    for (; *argument != 0; argument++) {
        char16_t unit = *argument;
        if (unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'"') return true;
    }
    return false;
}

static void appendRepeated(char16_t unit, size_t count) {
    for (size_t i = 0; i < count; i++) appendUnit(childCommandLine, unit, CHILD_COMMAND_LINE_CAPACITY);
}

// The inverse of the system's splitting: backslashes are literal unless they
// precede a double quote, so only runs before a quote (or before the closing
// quote) are doubled.
void appendArgument(const char16_t* argument) {
    if (!needsQuotes(argument)) {
        appendBounded(childCommandLine, argument, CHILD_COMMAND_LINE_CAPACITY);
        return;
    }
    appendUnit(childCommandLine, u'"', CHILD_COMMAND_LINE_CAPACITY);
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
        appendUnit(childCommandLine, *unit, CHILD_COMMAND_LINE_CAPACITY);
    }
    appendUnit(childCommandLine, u'"', CHILD_COMMAND_LINE_CAPACITY);
}

void buildChildCommandLine() {
    int count = 0;
    char16_t** arguments = osSplitCommandLine(&count);
    // The system could not split the command line (it only fails when out of
    // memory). Starting the child without its arguments would run it wrongly,
    // so the launch is reported as failed.
    if (arguments == nullptr || count < 1) failWithSystemError(MESSAGE_LAUNCH_FAILED, (int32_t)osLastError());
    childCommandLine[0] = 0;
    if (launcherPathForCommandLine[0] == 0 &&
        osGetModuleFileName(launcherPathForCommandLine, WIDE_PATH_CAPACITY) == 0) {
        osAbort();
    }
    appendArgument(launcherPathForCommandLine);
    appendFixedArguments();
    for (int i = 1; i < count; i++) {
        appendUnit(childCommandLine, u' ', CHILD_COMMAND_LINE_CAPACITY);
        appendArgument(arguments[i]);
    }
}
