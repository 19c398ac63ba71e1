#include "entry_name.h"

static char16_t upperAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 32) : unit; }

static bool stemIs(const char16_t* stem, size_t length, const char16_t* device) {
    size_t i = 0;
    for (; i < length && device[i] != 0; i++) {
        if (upperAscii(stem[i]) != device[i]) return false;
    }
    return i == length && device[i] == 0;
}

bool isDeviceComponent(const char16_t* component, size_t length) {
    // The stem is what comes before the first dot, less trailing spaces; the
    // dot also covers trailing dots ("NUL..") and any extension ("nul.txt").
    size_t stem = 0;
    while (stem < length && component[stem] != u'.') stem++;
    while (stem > 0 && component[stem - 1] == u' ') stem--;
    static const char16_t* const named[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t* device : named) {
        if (stemIs(component, stem, device)) return true;
    }
    if (stem != 4) return false;
    if (!stemIs(component, 3, u"COM") && !stemIs(component, 3, u"LPT")) return false;
    char16_t digit = component[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

// Windows treats "/" as a separator and drops trailing dots and spaces from
// a component, so ".. " or "a/../.." would climb as well.
bool isContainedName(const char16_t* name) {
    if (name[0] == u'\\' || name[0] == u'/') return false;
    const char16_t* component = name;
    for (const char16_t* unit = name;; unit++) {
        if (*unit == u':') return false;
        if (*unit == u'\\' || *unit == u'/' || *unit == 0) {
            size_t length = (size_t)(unit - component);
            size_t dots = 0;
            bool onlyDotsAndSpaces = length > 0;
            for (size_t i = 0; i < length; i++) {
                if (component[i] == u'.') dots++;
                else if (component[i] != u' ') onlyDotsAndSpaces = false;
            }
            if (onlyDotsAndSpaces && dots >= 2) return false;
            if (*unit == 0) return true;
            component = unit + 1;
        }
    }
}

// Upper case for ASCII, Latin-1, Greek, Cyrillic and the fullwidth letters;
// the Latin Extended and Cyrillic supplement blocks alternate upper and lower
// case, so their pairs are folded by the low bit.
static char16_t foldUnit(char16_t unit) {
    if (unit >= u'a' && unit <= u'z') return (char16_t)(unit - 0x20);
    if (unit < 0x80) return unit;
    if (unit >= 0x00E0 && unit <= 0x00FE && unit != 0x00F7) return (char16_t)(unit - 0x20);
    if (unit >= 0x0100 && unit <= 0x024F) return (char16_t)(unit & ~1u);
    if (unit == 0x03C2) return 0x03A3;  // final sigma
    if (unit >= 0x03B1 && unit <= 0x03CB) return (char16_t)(unit - 0x20);
    if (unit >= 0x0430 && unit <= 0x044F) return (char16_t)(unit - 0x20);
    if (unit >= 0x0450 && unit <= 0x045F) return (char16_t)(unit - 0x50);
    if (unit >= 0x0460 && unit <= 0x052F) return (char16_t)(unit & ~1u);
    if (unit >= 0x1E00 && unit <= 0x1EFF) return (char16_t)(unit & ~1u);
    if (unit >= 0xFF41 && unit <= 0xFF5A) return (char16_t)(unit - 0x20);
    return unit;
}

size_t foldEntryName(const char16_t* name, char16_t* folded) {
    size_t length = 0, componentStart = 0;
    for (const char16_t* unit = name;; unit++) {
        if (*unit == u'\\' || *unit == u'/' || *unit == 0) {
            while (length > componentStart && (folded[length - 1] == u'.' || folded[length - 1] == u' ')) length--;
            if (*unit == 0) break;
            folded[length++] = u'\\';
            componentStart = length;
        } else {
            folded[length++] = foldUnit(*unit);
        }
    }
    folded[length] = 0;
    return length;
}

bool isUnpackableName(const char16_t* name) {
    if (!isContainedName(name)) return false;
    const char16_t* component = name;
    for (const char16_t* unit = name;; unit++) {
        if (*unit == u'\\' || *unit == u'/' || *unit == 0) {
            if (isDeviceComponent(component, (size_t)(unit - component))) return false;
            if (*unit == 0) return true;
            component = unit + 1;
        }
    }
}
