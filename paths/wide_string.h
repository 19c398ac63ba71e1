// Bounded UTF-16 strings. Every copy or append into a fixed buffer is given the
// buffer's capacity in code units, terminator included, and ends the process
// (osAbort, no message) before it would write at or beyond that capacity: the
// launcher never truncates a path silently.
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

void copyBounded(char16_t* destination, const char16_t* source, size_t capacity);
void appendBounded(char16_t* destination, const char16_t* source, size_t capacity);
void appendUnit(char16_t* destination, char16_t unit, size_t capacity);
void appendWidenedByte(char16_t* destination, char byte, size_t capacity);
void cutAtLastBackslash(char16_t* text);
// directory + "\" + name into a WidePath; aborts when it would not fit.
void joinPath(char16_t* out, const char16_t* directory, const char16_t* name);
void requireDigits(const char16_t* text);
