#include "wide_string.h"

#include <cstdlib>
#include <cstring>

#include "../launcher/os.h"

size_t wideLength(const char16_t* text) {
    size_t length = 0;
    while (text[length] != 0) length++;
    return length;
}

bool wideEqual(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) a++, b++;
    return *a == *b;
}

static char16_t foldAscii(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') ? (char16_t)(unit - u'A' + u'a') : unit;
}

// Like the C runtime's case-blind compare in its default locale: only A-Z fold.
bool wideEqualIgnoringAsciiCase(const char16_t* a, const char16_t* b) {
    while (*a != 0 && foldAscii(*a) == foldAscii(*b)) a++, b++;
    return foldAscii(*a) == foldAscii(*b);
}

char16_t* wideDuplicate(const char16_t* text) {
    size_t bytes = (wideLength(text) + 1) * sizeof(char16_t);
    char16_t* copy = (char16_t*)malloc(bytes);
    if (copy != nullptr) memcpy(copy, text, bytes);
    return copy;
}

bool wideToUtf8(const char16_t* text, char* out, size_t capacity) {
    size_t length = 0;
    for (; *text != 0; text++) {
        uint32_t point = *text;
        if (point >= 0xD800 && point < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[1] - 0xDC00);
            text++;
        } else if (point >= 0xD800 && point < 0xE000) {
            point = 0xFFFD;
        }
        size_t bytes = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        if (length + bytes + 1 > capacity) {
            out[length] = 0;
            return false;
        }
        if (bytes == 1) {
            out[length++] = (char)point;
            continue;
        }
        static const uint8_t lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        out[length++] = (char)(lead[bytes] | (point >> (6 * (bytes - 1))));
        for (size_t i = bytes - 1; i > 0; i--) out[length++] = (char)(0x80 | ((point >> (6 * (i - 1))) & 0x3F));
    }
    out[length] = 0;
    return true;
}

// The whole result is checked before the first unit is written, so a failed
// operation leaves even the destination's old text in place.
void appendBounded(char16_t* destination, const char16_t* source, size_t capacity) {
    size_t length = wideLength(destination);
    size_t added = wideLength(source);
    if (length + added >= capacity) osAbort();
    memcpy(destination + length, source, (added + 1) * sizeof(char16_t));
}

void copyBounded(char16_t* destination, const char16_t* source, size_t capacity) {
    if (source == nullptr) osAbort();
    size_t length = wideLength(source);
    if (length >= capacity) osAbort();
    memcpy(destination, source, (length + 1) * sizeof(char16_t));
}

void appendUnit(char16_t* destination, char16_t unit, size_t capacity) {
    size_t length = wideLength(destination);
    if (length + 1 >= capacity) osAbort();
    destination[length] = unit;
    destination[length + 1] = 0;
}

// The launcher never changes the C runtime's locale, and in the default locale
// the runtime widens every byte but NUL to the unit of the same value; NUL
// converts to nothing, which is not exactly one unit.
void appendWidenedByte(char16_t* destination, char byte, size_t capacity) {
    if (byte == 0) osAbort();
    appendUnit(destination, (char16_t)(unsigned char)byte, capacity);
}

void cutAtLastBackslash(char16_t* text) {
    char16_t* last = nullptr;
    for (char16_t* unit = text; *unit != 0; unit++) {
        if (*unit == u'\\') last = unit;
    }
    if (last != nullptr) *last = 0;
}

void requireDigits(const char16_t* text) {
    if (text == nullptr || *text == 0) osAbort();
    for (; *text != 0; text++) {
        if (!osIsWideDigit(*text)) osAbort();
    }
}
