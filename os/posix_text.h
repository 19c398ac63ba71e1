// Text between the Linux system and the launcher's UTF-16, for what the
// launcher passes on (arguments, environment values, the program path). A
// byte the launcher must give back unchanged (one that is not part of valid
// UTF-8, or a backslash, which the launcher's paths use as their separator)
// is held as the lone low surrogate U+DC00 + byte, which nothing valid
// produces; every real backslash (a separator the launcher wrote) becomes
// "/" on the way out.
#pragma once
#include <cstddef>

// malloc'd, or null when out of memory.
char16_t* posixToWide(const char* text);
char* posixToNarrow(const char16_t* text, size_t units);
