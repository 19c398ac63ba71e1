/*
 * Converts text between UTF-16 and UTF-8 and renders names for messages and JSON. UTF-8 input goes
 * through utf8Length, whose 0 marks bytes that are no character, and each caller decides what that
 * means: escapeBytes shows the byte, toUtf16 substitutes U+FFFD, decodeUtf8 gives up. needsEscape
 * and appendEscape serve both escapeName and escapeBytes, so a character looks the same whichever
 * encoding it came from. Nothing is kept between calls.
 */
#include "display_text.h"

#include "../../payload/entry_name.h"  // foldNameUnit

#include <cstdint>
#include <cstdio>

namespace quorlin {

// Besides the control characters these ranges take in the soft hyphen, zero-width and direction
// marks, line separators, the byte order mark and surrogates. A surrogate gets here only when
// nextPoint found no partner for it.
static bool needsEscape(uint32_t point) {
    return point < 0x20 || (point >= 0x7F && point < 0xA0) || point == 0xAD || (point >= 0x200B && point <= 0x200F) ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2060 && point <= 0x206F) || point == 0xFEFF ||
           (point >= 0xD800 && point < 0xE000);
}

static void appendEscape(std::string& out, uint32_t point) {
    char text[16];
    switch (point) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
    }
    snprintf(text, sizeof text, point < 0x80 ? "\\x%02x" : "\\u%04x", (unsigned)point);
    out += text;
}

// The code point at text[i], a pair of surrogates joined; i moves past it.
static uint32_t nextPoint(const std::u16string& text, size_t& i) {
    uint32_t point = text[i++];
    // A high surrogate without a low one behind it, at the end of the text too, is returned
    // unchanged, which lets the callers see and escape it.
    if (point >= 0xD800 && point < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        point = 0x10000 + ((point - 0xD800) << 10) + (text[i++] - 0xDC00);
    }
    return point;
}

std::string escapeName(const std::u16string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        uint32_t point = nextPoint(name, i);
        if (needsEscape(point)) appendEscape(out, point);
        else appendUtf8(out, point);
    }
    return out;
}

// Decodes one character at bytes[i]; 0 when the bytes there are not one.
static size_t utf8Length(const std::string& bytes, size_t i, uint32_t& point) {
    unsigned char lead = (unsigned char)bytes[i];
    // 0xC0 and 0xC1 could begin only overlong forms and 0xF5 upward only points above 0x10FFFF, so
    // they count as no lead, like a stray continuation byte.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5                   ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return 0;
    // The mask keeps the lead's payload bits, 0x0F for three bytes. E2 82 AC runs 0x2, 0x82,
    // 0x20AC.
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
        unsigned char next = (unsigned char)bytes[i + k];
        if ((next & 0xC0) != 0x80) return 0;
        point = (point << 6) | (next & 0x3F);
    }
    // Indexed by length, the least point that needs that many bytes. E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000)) return 0;
    return length;
}

std::string escapeBytes(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t point = 0;
        size_t length = utf8Length(bytes, i, point);
        if (length == 0) {
            char text[8];  // a byte that is not part of a character: \xNN
            // Only one byte is consumed, so the bytes behind a broken lead get their own chance:
            // C3 followed by 'A' shows as \xc3A.
            snprintf(text, sizeof text, "\\x%02x", (unsigned char)bytes[i++]);
            out += text;
            continue;
        }
        if (needsEscape(point)) appendEscape(out, point);
        else out.append(bytes, i, length);
        i += length;
    }
    return out;
}

static void appendUtf16(std::u16string& out, uint32_t point) {
    if (point >= 0x10000) {
        // The reverse of the joining in nextPoint: 0x1F600 leaves 0xF600, whose upper bits 0x3D
        // and lower bits 0x200 give D83D DE00.
        out += (char16_t)(0xD800 + ((point - 0x10000) >> 10));
        out += (char16_t)(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
        out += (char16_t)point;
    }
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t point = 0xFFFD;
        size_t length = utf8Length(text, i, point);
        // Set again because utf8Length may have stored a partial or refused value in point before
        // it returned 0.
        if (length == 0) point = 0xFFFD;
        // Going on by one byte gives one U+FFFD for each refused byte: the encoded surrogate ED A0
        // 80 becomes three.
        i += length == 0 ? 1 : length;
        appendUtf16(out, point);
    }
    return out;
}

bool decodeUtf8(const std::string& bytes, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        uint32_t point = 0;
        size_t length = utf8Length(bytes, i, point);
        if (length == 0) {
            // On failure the caller gets an empty string, never the part decoded so far. Empty
            // input is valid and also leaves out empty, so only the result tells the two apart.
            out.clear();
            return false;
        }
        appendUtf16(out, point);
        i += length;
    }
    return true;
}

std::string jsonString(const std::u16string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        uint32_t point = nextPoint(text, i);
        char escape[8];
        if (point == '"' || point == '\\') {
            out += '\\';
            out += (char)point;
        } else if (point < 0x20 || point == 0x7F || (point >= 0xD800 && point < 0xE000)) {
            // Every point that comes here is a single unit, so text[at] is the whole of it. Six
            // characters and the NUL fit the eight of escape.
            snprintf(escape, sizeof escape, "\\u%04x", (unsigned)text[at]);
            out += escape;
        } else {
            appendUtf8(out, point);
        }
    }
    return out + "\"";
}

// Does not check for surrogates, which would come out as three bytes that are not valid UTF-8. The
// callers here escape or replace them first.
void appendUtf8(std::string& out, uint32_t point) {
    if (point < 0x80) {
        out += (char)point;
    } else if (point < 0x800) {
        out += (char)(0xC0 | (point >> 6));
        out += (char)(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += (char)(0xE0 | (point >> 12));
        out += (char)(0x80 | ((point >> 6) & 0x3F));
        out += (char)(0x80 | (point & 0x3F));
    } else {
        out += (char)(0xF0 | (point >> 18));
        out += (char)(0x80 | ((point >> 12) & 0x3F));
        out += (char)(0x80 | ((point >> 6) & 0x3F));
        out += (char)(0x80 | (point & 0x3F));
    }
}

std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t point = text[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (point >= 0xD800 && point < 0xE000) {
            // This loses information: names that differ only in a lone surrogate give the same
            // text, where escapeName keeps them apart.
            point = 0xFFFD;
        }
        appendUtf8(out, point);
    }
    return out;
}

std::string utf16leBytes(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(2 * text.size());
    for (char16_t unit : text) {
        // Low byte first by arithmetic, whatever the machine's own order. No terminator is added,
        // so a caller that needs one must have it in text.
        bytes += (char)(unit & 0xFF);
        bytes += (char)(unit >> 8);
    }
    return bytes;
}

// Case folding as Windows compares names, the launcher's own.
std::u16string foldCase(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& unit : folded) unit = foldNameUnit(unit);
    return folded;
}

}  // namespace quorlin
