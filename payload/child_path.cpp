#include "child_path.h"

#include "../os/os.h"
#include "../paths/wide_string.h"

// A name the volume keeps as it is in its short form: up to 8 units, a dot
// and up to 3 more, of the characters 8.3 names allow.
static bool isShortName(const char16_t* name, size_t length) {
    static const char16_t punctuation[] = u"!#$%&'()-@^_`{}~";
    size_t dot = length;
    for (size_t i = 0; i < length; i++) {
        char16_t unit = name[i];
        if (unit == u'.' && dot == length && i > 0) {
            dot = i;
            continue;
        }
        bool allowed = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9');
        for (const char16_t* mark = punctuation; *mark != 0 && !allowed; mark++) allowed = unit == *mark;
        if (!allowed) return false;
    }
    return dot <= 8 && (dot == length || length - dot - 1 <= 3);
}

bool canExpectToStart(const char16_t* path) {
    size_t length = wideLength(path);
    if (length <= STARTABLE_PATH_UNITS) return true;
    size_t cut = length;
    while (cut > 0 && path[cut - 1] != u'\\') cut--;
    if (cut == 0) return false;
    WidePath folder, shortFolder;
    if (!copyBounded(folder, path, WIDE_PATH_CAPACITY)) return false;  // far too long to start
    folder[cut - 1] = 0;
    size_t shortLength = osShortPath(folder, shortFolder, WIDE_PATH_CAPACITY);
    if (shortLength == 0) return false;
    // A folder whose short form is no shorter, though one of its names is
    // not an 8.3 name, lies on a volume that keeps no short names.
    bool shortens = shortLength < cut - 1;
    for (size_t start = 0, i = 0; !shortens; i++) {
        if (folder[i] != u'\\' && folder[i] != 0) continue;
        if (start > 0 && !isShortName(folder + start, i - start)) break;
        if (folder[i] == 0) shortens = true;  // every name is an 8.3 name: nothing tells
        start = i + 1;
    }
    size_t name = length - cut;
    size_t nameUnits = shortens && name > SHORT_COMPONENT_UNITS ? SHORT_COMPONENT_UNITS : name;
    return shortLength + 1 + nameUnits <= STARTABLE_PATH_UNITS;
}

bool startablePath(const char16_t* path, char16_t* out, size_t capacity) {
    if (wideLength(path) <= STARTABLE_PATH_UNITS) return copyBounded(out, path, capacity);
    uint32_t length = osShortPath(path, out, (uint32_t)capacity);
    return length > 0 && length <= STARTABLE_PATH_UNITS;
}
