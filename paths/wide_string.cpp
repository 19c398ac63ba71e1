#include "wide_string.h"

#include <cstdlib>
#include <cstring>

#include "../os/os.h"
#include "ascii_text.h"

size_t wideLength(const char16_t* text) {
    size_t length = 0;
    while (text[length] != 0) length++;
    return length;
}

bool wideEqual(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) a++, b++;
    return *a == *b;
}

// Like the C runtime's case-blind compare in its default locale: only A-Z fold.
bool wideEqualIgnoringAsciiCase(const char16_t* a, const char16_t* b) {
    while (*a != 0 && upperAscii(*a) == upperAscii(*b)) a++, b++;
    return upperAscii(*a) == upperAscii(*b);
}

char16_t* wideDuplicate(const char16_t* text) {
    size_t bytes = (wideLength(text) + 1) * sizeof(char16_t);
    char16_t* copy = (char16_t*)malloc(bytes);
    if (copy != nullptr) memcpy(copy, text, bytes);
    return copy;
}


// The whole result is checked before the first unit is written, so a failed
// operation leaves even the destination's old text in place.
bool appendBounded(char16_t* destination, const char16_t* source, size_t capacity) {
    size_t length = wideLength(destination);
    size_t added = wideLength(source);
    if (length + added >= capacity) return false;
    memcpy(destination + length, source, (added + 1) * sizeof(char16_t));
    return true;
}

bool copyBounded(char16_t* destination, const char16_t* source, size_t capacity) {
    if (source == nullptr) return false;
    size_t length = wideLength(source);
    if (length >= capacity) return false;
    memcpy(destination, source, (length + 1) * sizeof(char16_t));
    return true;
}

// Measured first, so that a failed join leaves out as it was.
bool joinPath(char16_t* out, const char16_t* directory, const char16_t* name) {
    size_t length = wideLength(directory);
    if (length + 1 + wideLength(name) >= WIDE_PATH_CAPACITY) return false;
    memmove(out, directory, length * sizeof(char16_t));
    out[length] = u'\\';
    out[length + 1] = 0;
    return appendBounded(out, name, WIDE_PATH_CAPACITY);
}

bool appendUnit(char16_t* destination, char16_t unit, size_t capacity) {
    size_t length = wideLength(destination);
    if (length + 1 >= capacity) return false;
    destination[length] = unit;
    destination[length + 1] = 0;
    return true;
}

// The launcher never changes the C runtime's locale, and in the default locale
// the runtime widens every byte but NUL to the unit of the same value; NUL
// converts to nothing, which is not exactly one unit.
bool appendWidenedByte(char16_t* destination, char byte, size_t capacity) {
    if (byte == 0) return false;
    return appendUnit(destination, (char16_t)(unsigned char)byte, capacity);
}

void cutAtLastBackslash(char16_t* text) {
    char16_t* last = nullptr;
    for (char16_t* unit = text; *unit != 0; unit++) {
        if (*unit == u'\\') last = unit;
    }
    if (last != nullptr) *last = 0;
}

bool requireDigits(const char16_t* text) {
    if (text == nullptr || *text == 0) return false;
    for (; *text != 0; text++) {
        if (!osIsWideDigit(*text)) return false;
    }
    return true;
}
