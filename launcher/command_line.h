// The child's command line: the launcher's full path, the application's fixed
// arguments, then the launcher's own arguments, each quoted so that the
// child splits them back unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

// 32,767 units of text and the terminator.
constexpr size_t CHILD_COMMAND_LINE_CAPACITY = 32768;

extern char16_t childCommandLine[CHILD_COMMAND_LINE_CAPACITY];

// Why the line could not be built: the system could not split the
// launcher's own command line (*systemError: why), or the launcher's own
// path cannot be read.
enum CommandLineBuild { COMMAND_LINE_BUILT, COMMAND_LINE_UNSPLIT, COMMAND_LINE_NO_OWN_PATH };

// Builds the whole line; *units: how many units of text it takes, at least
// CHILD_COMMAND_LINE_CAPACITY when it does not fit (the buffer then holds
// only its beginning, and the child must not be started). {APP_DIR} in the
// fixed arguments stands for unpackDirectory.
struct FixedArguments;
[[nodiscard]] CommandLineBuild buildChildCommandLine(const char16_t* unpackDirectory, FixedArguments* fixed,
                                                     size_t* units, int32_t* systemError);
void clearChildCommandLine();
void appendArgument(const char16_t* argument);
void appendArgumentSeparator();
// An argument too long to be quoted into the line at all.
void countUnitsThatCannotFit(size_t units);
