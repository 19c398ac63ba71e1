// The Windows command line of an argument vector, shared by the Windows seam
// (which starts the child with it) and the launcher on both systems (which
// measures it): the one place that knows how the system splits a line.
#include "os.h"

// The line being written: a unit past the capacity is counted, not
// written, so the caller learns how long the line would be, and the
// buffer always holds a terminated beginning.
struct Line {
    char16_t* units;
    size_t capacity;
    size_t length;
};

static void put(Line* line, char16_t unit) {
    if (line->length + 1 < line->capacity) {
        line->units[line->length] = unit;
        line->units[line->length + 1] = 0;
    }
    line->length++;
}

static void putRepeated(Line* line, char16_t unit, size_t count) {
    for (size_t i = 0; i < count; i++) put(line, unit);
}

static bool needsQuotes(const char16_t* argument) {
    if (*argument == 0) return true;
    for (; *argument != 0; argument++) {
        char16_t unit = *argument;
        if (unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'"') return true;
    }
    return false;
}

// The inverse of the system's splitting: backslashes are literal unless they
// precede a double quote, so only runs before a quote (or before the closing
// quote) are doubled.
static void putArgument(Line* line, const char16_t* argument) {
    if (!needsQuotes(argument)) {
        for (; *argument != 0; argument++) put(line, *argument);
        return;
    }
    put(line, u'"');
    for (const char16_t* unit = argument;; unit++) {
        size_t backslashes = 0;
        while (*unit == u'\\') backslashes++, unit++;
        if (*unit == 0) {
            putRepeated(line, u'\\', 2 * backslashes);
            break;
        }
        putRepeated(line, u'\\', *unit == u'"' ? 2 * backslashes + 1 : backslashes);
        put(line, *unit);
    }
    put(line, u'"');
}

size_t osQuoteCommandLine(const char16_t* const* arguments, uint32_t count, char16_t* line, size_t capacity) {
    Line out = {line, capacity, 0};
    if (capacity > 0) line[0] = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (i > 0) put(&out, u' ');
        putArgument(&out, arguments[i]);
    }
    return out.length;
}
