// ASCII text inside UTF-16: case, as the names Windows gives meaning to
// (template variables, device names, resource names, ".exe") are compared
// (file names fold wider, by payload/entry_name.h's table); and the lower-case
// hex digits of build identities and the launcher's own names.
#pragma once
#include <cstddef>
#include <cstdint>

inline char16_t upperAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 32) : unit; }

// The `length` units at `text` against the NUL-terminated `name`.
inline bool equalIgnoringAsciiCase(const char16_t* text, size_t length, const char16_t* name) {
    size_t i = 0;
    while (i < length && name[i] != 0 && upperAscii(text[i]) == upperAscii(name[i])) i++;
    return i == length && name[i] == 0;
}

inline bool isLowerHexDigit(char16_t unit) { return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'); }

// `count` lower-case hex digits of value's low 4 * count bits, most
// significant first; no terminator.
inline void writeHexDigits(char16_t* out, uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; i++) out[i] = u"0123456789abcdef"[(value >> (4 * (count - 1 - i))) & 0xF];
}
