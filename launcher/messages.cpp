#include "messages.h"

#include <cstdio>

#include "os.h"

void failWithMessage(const char* message) {
    puts(message);
    osExit(EXIT_REPORTED_FAILURE);
}

// The system's text is inserted as it comes, line break included. When the
// system has no English text for the code, the place stays empty.
void reportSystemError(const char* text, int32_t code) {
    const char* systemText = osSystemErrorText(code);
    fprintf(stderr, "%s ([Error %ld] %s)\n", text, (long)code, systemText ? systemText : "");
}

void failWithSystemError(const char* text, int32_t code) {
    reportSystemError(text, code);
    osExit(EXIT_REPORTED_FAILURE);
}

// Paths are written as UTF-8, so a name outside the ANSI code page still
// reaches a redirected stream whole. A lone surrogate becomes U+FFFD. The
// line is formatted first and written in one call, so that messages of
// launchers sharing a stream do not interleave.
static const char* toUtf8(const char16_t* text) {
    static char utf8[4 * 4096 + 1];  // a path of 4,095 units needs at most 3 bytes a unit
    size_t length = 0;
    for (; *text != 0 && length + 4 < sizeof utf8; text++) {
        uint32_t point = *text;
        if (point >= 0xD800 && point < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[1] - 0xDC00);
            text++;
        } else if (point >= 0xD800 && point < 0xE000) {
            point = 0xFFFD;
        }
        if (point < 0x80) {
            utf8[length++] = (char)point;
        } else if (point < 0x800) {
            utf8[length++] = (char)(0xC0 | (point >> 6));
            utf8[length++] = (char)(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            utf8[length++] = (char)(0xE0 | (point >> 12));
            utf8[length++] = (char)(0x80 | ((point >> 6) & 0x3F));
            utf8[length++] = (char)(0x80 | (point & 0x3F));
        } else {
            utf8[length++] = (char)(0xF0 | (point >> 18));
            utf8[length++] = (char)(0x80 | ((point >> 12) & 0x3F));
            utf8[length++] = (char)(0x80 | ((point >> 6) & 0x3F));
            utf8[length++] = (char)(0x80 | (point & 0x3F));
        }
    }
    utf8[length] = 0;
    return utf8;
}

void reportSpecExpansionFailure(const char16_t* pathTemplate) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%s'.\n", toUtf8(pathTemplate));
    osAbort();
}

void failToOpenForWriting(const char16_t* path) {
    fprintf(stderr, "Error, failed to open '%s' for writing.\n", toUtf8(path));
    osExit(EXIT_REPORTED_FAILURE);
}
