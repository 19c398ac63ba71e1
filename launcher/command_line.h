// The child's command line: the launcher's full path, the application's fixed
// arguments, then the launcher's own arguments, each quoted so that the
// child splits them back unchanged.
#pragma once
#include <cstddef>

constexpr size_t CHILD_COMMAND_LINE_CAPACITY = 32768;

extern char16_t childCommandLine[CHILD_COMMAND_LINE_CAPACITY];

void buildChildCommandLine();
void appendArgument(const char16_t* argument);
