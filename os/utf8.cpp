/*
 * Encodes NUL-terminated UTF-16 as UTF-8, checking before each character that its bytes and the
 * final NUL fit; capacity must be at least 1, since the NUL is written even for empty text.
 */
#include "utf8.h"

#include <cstdint>

bool wideToUtf8(const char16_t* text, char* out, size_t capacity) {
    size_t length = 0;
    for (; *text != 0; text++) {
        uint32_t point = *text;
        if (point >= 0xD800 && point < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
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
        // U+20AC takes three bytes: E0 | 2, then 80 | 02 and 80 | 2C, which makes E2 82 AC.
        out[length++] = (char)(lead[bytes] | (point >> (6 * (bytes - 1))));
        for (size_t i = bytes - 1; i > 0; i--) out[length++] = (char)(0x80 | ((point >> (6 * (i - 1))) & 0x3F));
    }
    out[length] = 0;
    return true;
}
