// Bounded UTF-16 strings. Every copy or append into a fixed buffer is given the
// buffer's capacity in code units, terminator included, and returns false,
// leaving the destination as it was, when the whole result would not fit:
// the launcher never truncates a path silently. These functions decide
// nothing: each caller passes the failure up, and the run sequence hands it
// to launcher/messages.cpp, which ends the start as for any buffer that
// would overflow (abnormally, without a message).
#pragma once
#include <cstddef>
#include <cstdint>

#include "../os/utf8.h"

constexpr size_t WIDE_PATH_CAPACITY = 4096;
typedef char16_t WidePath[WIDE_PATH_CAPACITY];

size_t wideLength(const char16_t* text);
bool wideEqual(const char16_t* a, const char16_t* b);
bool wideEqualIgnoringAsciiCase(const char16_t* a, const char16_t* b);
char16_t* wideDuplicate(const char16_t* text);  // malloc'd copy, or null

// A null source fails too; a NUL byte, which widens to no unit, fails.
[[nodiscard]] bool copyBounded(char16_t* destination, const char16_t* source, size_t capacity);
[[nodiscard]] bool appendBounded(char16_t* destination, const char16_t* source, size_t capacity);
[[nodiscard]] bool appendUnit(char16_t* destination, char16_t unit, size_t capacity);
[[nodiscard]] bool appendWidenedByte(char16_t* destination, char byte, size_t capacity);
void cutAtLastBackslash(char16_t* text);
// directory + "\\" + name into a WidePath; false, out untouched, when it would
// not fit.
[[nodiscard]] bool joinPath(char16_t* out, const char16_t* directory, const char16_t* name);
// Whether text is one or more digits (null and empty are not).
[[nodiscard]] bool requireDigits(const char16_t* text);
