// The child's arguments: the launcher's full path, the application's fixed
// arguments, then the launcher's own arguments, as a vector. Linux hands
// the vector to the child as it is; Windows quotes it into one command line
// (osQuoteCommandLine), whose length is the limit on both systems.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../os/os.h"
#include "../paths/wide_string.h"

constexpr size_t CHILD_COMMAND_LINE_CAPACITY = OS_COMMAND_LINE_CAPACITY;
// Each argument takes a unit and a space at least: a vector longer than
// this cannot fit the line.
constexpr size_t CHILD_ARGUMENT_CAPACITY = CHILD_COMMAND_LINE_CAPACITY / 2;

// The launcher's own arguments, as its entry point got them (Windows: its
// command line split by the seam; Linux: argv).
struct LauncherArguments {
    const char16_t* first;       // the first, as the launcher's caller wrote it
    const char16_t* const* all;  // every one, the first too; null when they could not be had
    int count;
    int32_t unreadError;         // why not, in the system's code
};

// The child's argument vector, and the texts that only it holds.
struct ChildArguments {
    const char16_t* vector[CHILD_ARGUMENT_CAPACITY + 1];  // count of them, then null
    uint32_t count;
    size_t unkeptUnits;  // what arguments too many or too long to keep add to the line
    WidePath launcherPath;
    char16_t texts[CHILD_COMMAND_LINE_CAPACITY];  // the fixed arguments, expanded
    size_t textUnits;
    char16_t expanded[CHILD_COMMAND_LINE_CAPACITY];  // one fixed argument while it is expanded
};

// Why the vector could not be built: the launcher's own arguments could not
// be had (*systemError: why), or the launcher's own path cannot be read.
enum CommandLineBuild { COMMAND_LINE_BUILT, COMMAND_LINE_UNSPLIT, COMMAND_LINE_NO_OWN_PATH };

// Builds the whole vector; *units: how many units of text its command line
// takes, at least CHILD_COMMAND_LINE_CAPACITY when it does not fit (the
// child must not be started then). {APP_DIR} in the fixed arguments stands
// for unpackDirectory.
struct FixedArguments;
[[nodiscard]] CommandLineBuild buildChildArguments(ChildArguments* child, const LauncherArguments* own,
                                                   const FixedArguments* fixed, const char16_t* unpackDirectory,
                                                   size_t* units, int32_t* systemError);
// The next argument, kept by its pointer.
void addChildArgument(ChildArguments* child, const char16_t* argument);
// The next argument, copied from text (length units) into the child's own.
void addChildArgumentCopy(ChildArguments* child, const char16_t* text, size_t length);
// The next argument, of length units: too long to be quoted into the line
// at all, so only counted.
void countUnkeptArgument(ChildArguments* child, size_t length);
