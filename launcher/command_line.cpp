#include "command_line.h"

#include "../paths/wide_string.h"
#include "fixed_arguments.h"
#include "../os/os.h"

// An argument that is not kept is counted as its place in the line: the
// space before it and its units.
void addChildArgument(ChildArguments* child, const char16_t* argument) {
    if (child->count < CHILD_ARGUMENT_CAPACITY) {
        child->vector[child->count++] = argument;
        child->vector[child->count] = nullptr;
        return;
    }
    child->unkeptUnits += 1 + osQuoteCommandLine(&argument, 1, nullptr, 0);
}

void addChildArgumentCopy(ChildArguments* child, const char16_t* text, size_t length) {
    if (child->textUnits + length + 1 > CHILD_COMMAND_LINE_CAPACITY) {
        // More text than a line holds: counted, as the line cannot fit.
        child->unkeptUnits += 1 + osQuoteCommandLine(&text, 1, nullptr, 0);
        return;
    }
    char16_t* kept = child->texts + child->textUnits;
    for (size_t i = 0; i < length; i++) kept[i] = text[i];
    kept[length] = 0;
    child->textUnits += length + 1;
    addChildArgument(child, kept);
}

void countUnkeptArgument(ChildArguments* child, size_t length) { child->unkeptUnits += 1 + length; }

CommandLineBuild buildChildArguments(ChildArguments* child, const LauncherArguments* own,
                                     const FixedArguments* fixed, const char16_t* unpackDirectory, size_t* units,
                                     int32_t* systemError) {
    // The system could not split the command line (it only fails when out of
    // memory). Starting the child without its arguments would run it wrongly,
    // so the launch is reported as failed.
    if (own->all == nullptr || own->count < 1) {
        *systemError = own->unreadError;
        return COMMAND_LINE_UNSPLIT;
    }
    child->count = 0;
    child->vector[0] = nullptr;
    child->unkeptUnits = 0;
    child->textUnits = 0;
    if (osGetModuleFileName(child->launcherPath, WIDE_PATH_CAPACITY) == 0) return COMMAND_LINE_NO_OWN_PATH;
    addChildArgument(child, child->launcherPath);
    appendFixedArguments(child, fixed, unpackDirectory);
    for (int i = 1; i < own->count; i++) addChildArgument(child, own->all[i]);
    *units = osQuoteCommandLine(child->vector, child->count, nullptr, 0) + child->unkeptUnits;
    return COMMAND_LINE_BUILT;
}
