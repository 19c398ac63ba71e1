// The child's command line: the launcher's full path, the application's fixed
// arguments, then the launcher's own arguments, each quoted so that the
// child splits them back unchanged.
#pragma once
#include <cstddef>

// 32,767 units of text and the terminator.
constexpr size_t CHILD_COMMAND_LINE_CAPACITY = 32768;

extern char16_t childCommandLine[CHILD_COMMAND_LINE_CAPACITY];

// Builds the whole line and returns how many units of text it takes: at
// least CHILD_COMMAND_LINE_CAPACITY when it does not fit (the buffer then
// holds only its beginning, and the child must not be started). {APP_DIR}
// in the fixed arguments stands for unpackDirectory.
size_t buildChildCommandLine(const char16_t* unpackDirectory);
void clearChildCommandLine();
void appendArgument(const char16_t* argument);
void appendArgumentSeparator();
// An argument too long to be quoted into the line at all.
void countUnitsThatCannotFit(size_t units);
