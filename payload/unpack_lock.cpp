#include "unpack_lock.h"

#include <cstdint>

#include "../paths/ascii_text.h"

// Where the system keeps named objects in folders, ours are in one of this
// name (a Linux launcher's locks: $XDG_RUNTIME_DIR/quorlin).
static const char NAMED_OBJECT_SPACE[] = "quorlin";

// "Quorlin-KIND-" and 16 hex digits of an FNV-1a hash of the directory's
// UTF-16 units, ASCII case folded as Windows paths ignore it (an object's
// name cannot hold the directory itself: no backslashes).
constexpr int NAME_CAPACITY = 64;

static void nameFor(const char16_t* kind, const char16_t* directory, char16_t* name) {
    uint64_t hash = 14695981039346656037ull;
    for (const char16_t* unit = directory; *unit != 0; unit++) {
        char16_t folded = upperAscii(*unit);
        hash = (hash ^ (folded & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (folded >> 8)) * 1099511628211ull;
    }
    int length = 0;
    for (const char16_t* unit = u"Quorlin-"; *unit != 0; unit++) name[length++] = *unit;
    for (const char16_t* unit = kind; *unit != 0; unit++) name[length++] = *unit;
    name[length++] = u'-';
    writeHexDigits(name + length, hash, 16);
    length += 16;
    name[length] = 0;
}

OsNamedLock lockUnpackDirectory(const char16_t* directory) {
    char16_t name[NAME_CAPACITY];
    nameFor(u"unpack", directory, name);
    return osLockNamed(NAMED_OBJECT_SPACE, name, true);
}

OsNamedLock tryLockUnpackDirectory(const char16_t* directory) {
    char16_t name[NAME_CAPACITY];
    nameFor(u"unpack", directory, name);
    return osLockNamed(NAMED_OBJECT_SPACE, name, false);
}

void unlockUnpackDirectory(OsNamedLock lock) { osUnlockNamed(lock); }

OsNamedMark announceWaitingFor(const char16_t* directory) {
    char16_t name[NAME_CAPACITY];
    nameFor(u"waiting", directory, name);
    return osRaiseNamedMark(NAMED_OBJECT_SPACE, name);
}

void endWaiting(OsNamedMark mark) { osLowerNamedMark(mark); }

bool isWaitedFor(const char16_t* directory) {
    char16_t name[NAME_CAPACITY];
    nameFor(u"waiting", directory, name);
    return osNamedMarkExists(NAMED_OBJECT_SPACE, name);
}
