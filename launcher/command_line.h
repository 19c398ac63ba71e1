// The child's command line: the launcher's own arguments, re-quoted so that
// the child splits them back unchanged, with the launcher's full path first.
#pragma once
#include <cstddef>

constexpr size_t CHILD_COMMAND_LINE_CAPACITY = 32768;

extern char16_t childCommandLine[CHILD_COMMAND_LINE_CAPACITY];

void buildChildCommandLine();
void appendArgument(const char16_t* argument);
