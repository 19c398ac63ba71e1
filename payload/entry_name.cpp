/*
 * Judges entry and folder names, and folds names into keys that can be compared. isUnpackableName
 * is the looser test, made of isContainedName and a device check on each component; entryNameFault
 * and folderNameFault are stricter and return the first fault they meet. foldEntryName builds its
 * key unit by unit through foldNameUnit, which looks up a table of ranges. The functions keep no
 * state between calls, and the order of tests within them decides which fault is reported.
 */
#include "entry_name.h"

#include <cstdint>

#include "../paths/ascii_text.h"
#include "build_record_format.h"

// Only stem is folded, so device must be given in upper case. Both must end together: neither "CO"
// nor "CONS" is "CON".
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
    // What remains are three letters and a digit: "com1.log" has the stem "com1" and goes on,
    // "com10" has five units and is no device.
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
        // Refused anywhere in the name, which covers both "C:x" and "file:stream".
        if (*unit == u':') return false;
        if (*unit == u'\\' || *unit == u'/' || *unit == 0) {
            size_t length = (size_t)(unit - component);
            size_t dots = 0;
            // An empty component does not count, so "a\\b" passes here.
            bool onlyDotsAndSpaces = length > 0;
            for (size_t i = 0; i < length; i++) {
                if (component[i] == u'.') dots++;
                else if (component[i] != u' ') onlyDotsAndSpaces = false;
            }
            // A single "." passes, since it stays in its folder; "..", ". ." and "..." are
            // refused.
            if (onlyDotsAndSpaces && dots >= 2) return false;
            if (*unit == 0) return true;
            component = unit + 1;
        }
    }
}

// The units from first to last that lie a multiple of step from first fold by adding delta. With
// first 10, last 14 and step 2, units 10, 12 and 14 fold while 11 and 13 stay. delta is signed and
// wider than a unit, so it can go either way.
struct FoldRange {
    char16_t first, last;
    uint8_t step;
    int32_t delta;
};

// Must be sorted by last, or the binary search in foldNameUnit goes astray. It tries a single
// range, so a unit has to be covered by the first one that ends at or after it.
static const FoldRange FOLD_RANGES[] = {
#include "name_fold_table.inc"
};

char16_t foldNameUnit(char16_t unit) {
    if (unit < 0x80) return upperAscii(unit);
    size_t low = 0, high = sizeof FOLD_RANGES / sizeof FOLD_RANGES[0];
    while (low < high) {  // the first range that ends at or after unit
        size_t middle = (low + high) / 2;
        if (FOLD_RANGES[middle].last < unit) low = middle + 1;
        else high = middle;
    }
    if (low == sizeof FOLD_RANGES / sizeof FOLD_RANGES[0]) return unit;
    const FoldRange& range = FOLD_RANGES[low];
    // The range found may begin after unit, or step over it; either way the unit folds to itself.
    if (unit < range.first || (unit - range.first) % range.step != 0) return unit;
    return (char16_t)(unit + range.delta);
}

// "Dir./b. " becomes "DIR\B" and returns 5. Trailing dots and spaces are dropped when the
// component ends, since until then they may turn out to be in its middle.
size_t foldEntryName(const char16_t* name, char16_t* folded) {
    size_t length = 0, componentStart = 0;
    for (const char16_t* unit = name;; unit++) {
        if (*unit == u'\\' || *unit == u'/' || *unit == 0) {
            while (length > componentStart && (folded[length - 1] == u'.' || folded[length - 1] == u' ')) length--;
            if (*unit == 0) break;
            folded[length++] = u'\\';
            // Stops the trimming at this component, so "..\a" gives "\A" and a separator already
            // written is not passed.
            componentStart = length;
        } else {
            folded[length++] = foldNameUnit(*unit);
        }
    }
    folded[length] = 0;
    return length;
}

// Both separators count as forbidden, so a caller must split a path into components before asking.
bool isForbiddenNameUnit(char16_t unit) {
    if (unit < 32) return true;
    for (const char16_t* forbidden = u"<>:\"/\\|?*"; *forbidden != 0; forbidden++) {
        if (unit == *forbidden) return true;
    }
    return false;
}

bool isUnpackableName(const char16_t* name) {
    if (!isContainedName(name)) return false;
    const char16_t* component = name;
    // The loop has no end condition because the 0 unit also closes a component: the last one must
    // be checked before returning true.
    for (const char16_t* unit = name;; unit++) {
        if (*unit == u'\\' || *unit == u'/' || *unit == 0) {
            if (isDeviceComponent(component, (size_t)(unit - component))) return false;
            if (*unit == 0) return true;
            component = unit + 1;
        }
    }
}

static bool endsInDotOrSpace(const char16_t* name, size_t length) {
    return length > 0 && (name[length - 1] == u' ' || name[length - 1] == u'.');
}

NameFault entryNameFault(const char16_t* name, size_t length) {
    if (length == 0) return NAME_FAULT_EMPTY;
    if (isLauncherFileName(name)) return NAME_FAULT_LAUNCHER_FILE;
    if (length > MAX_ENTRY_NAME_UNITS) return NAME_FAULT_TOO_LONG;
    // start may equal length, so a name ending in a backslash yields one more, empty component:
    // "a\" is NAME_FAULT_DOT_COMPONENT. Only the backslash splits; a "/" stays in the component
    // and is a forbidden unit.
    for (size_t start = 0, end = 0; start <= length; start = end + 1) {
        for (end = start; end < length && name[end] != u'\\';) end++;
        const char16_t* component = name + start;
        size_t units = end - start;
        // The tests are ordered so that an empty component reads no unit and a single one does not
        // read a second.
        bool dots = units <= 2 && (units == 0 || component[0] == u'.') && (units < 2 || component[1] == u'.');
        if (dots) return NAME_FAULT_DOT_COMPONENT;
        for (size_t i = 0; i < units; i++) {
            if (isForbiddenNameUnit(component[i])) return NAME_FAULT_FORBIDDEN_UNIT;
        }
        // "..." has three units, so it passes the dot test above and is caught here.
        if (endsInDotOrSpace(component, units)) return NAME_FAULT_TRAILING_DOT_OR_SPACE;
        if (isDeviceComponent(component, units)) return NAME_FAULT_DEVICE;
    }
    return NAME_FAULT_NONE;
}

NameFault folderNameFault(const char16_t* name, size_t length) {
    if (length == 0) return NAME_FAULT_EMPTY;
    if (length > MAX_FOLDER_NAME_UNITS) return NAME_FAULT_TOO_LONG;
    bool dotsAndSpaces = true;
    // An empty name would leave this true, so the length test has to come first. Running before
    // the trailing test, it gives ". ." its own fault.
    for (size_t i = 0; i < length; i++) dotsAndSpaces = dotsAndSpaces && (name[i] == u'.' || name[i] == u' ');
    if (dotsAndSpaces) return NAME_FAULT_DOTS_AND_SPACES;
    for (size_t i = 0; i < length; i++) {
        // A backslash is refused here, so the name is a single component and the tests below can
        // take it whole.
        if (isForbiddenNameUnit(name[i]) || name[i] == u'{') return NAME_FAULT_FORBIDDEN_UNIT;
    }
    if (endsInDotOrSpace(name, length)) return NAME_FAULT_TRAILING_DOT_OR_SPACE;
    if (isDeviceComponent(name, length)) return NAME_FAULT_DEVICE;
    return NAME_FAULT_NONE;
}
