// Starts that share an unpack directory take turns through a lock named
// after the directory; a start that waits for a removal of its folder says
// so through a mark of the same kind, which the removal asks for between
// two files. The names are the launcher's: the seam only makes the objects.
#pragma once
#include "../os/os.h"

// Waits for the directory's lock; null when the lock could not be made
// (osLastError tells why): the caller must not go on to write there.
OsNamedLock lockUnpackDirectory(const char16_t* directory);
// The lock when no one holds it, else null, without waiting.
OsNamedLock tryLockUnpackDirectory(const char16_t* directory);
void unlockUnpackDirectory(OsNamedLock lock);

// The mark of a start that waits for the directory, held until lowered.
OsNamedMark announceWaitingFor(const char16_t* directory);
void endWaiting(OsNamedMark mark);
bool isWaitedFor(const char16_t* directory);
