// The warm start's verified state (its file: payload/verified_state_format.h).
//
// What a warm start does: before the index check it reads the state the last
// start that read or wrote files left, and lists each folder of the build
// once (osListFolderStates: size, last-write and change times, file id and
// volume, no file opened). A file whose listing matches its recorded state
// exactly, and whose change time was older than the moment that state was
// taken by more than STATE_SETTLE_TICKS, is trusted unread; every other file
// (changed, new, missing, a link or folder in its place) goes through the
// CRC check against the entry index as before, and is repaired as before.
// After the start has checked or written anything, the folders are listed
// again under the unpack lock and the state is written anew (a temporary
// renamed over it); a file whose state moved between the two listings, or
// that this start wrote, is recorded as not known and is read next time. A
// warm start that trusted every file writes nothing.
//
// Every byte is read (the state is taken as absent) when: there is no state,
// it cannot be read, is damaged, is another build's or was written under
// other rules; a folder cannot be listed; FULL_CHECK_INTERVAL_TICKS have
// passed since the last start that read every byte (or the clock went back
// before it); QUORLIN_VERIFY=full is set. Without a bound entry index, an
// application identity or a second processor (the serial unpacking, which
// decodes everything) the step does nothing at all.
//
// What it detects: any change made through the file system, which moves the
// change time: a write (also one whose last-write time is set back), a size
// change, a rename or replacement (a new file id too), a new name for the
// file, an attribute change. What only the periodic full check finds: a
// change that also restores the change time (it takes setting the system's
// clock, or writing the disk below the file system) and bit rot; and on
// file systems whose change time follows the last-write time (FAT) a write
// whose last-write time is set back.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/build_record_format.h"
#include "../payload/confined_folders.h"
#include "../payload/entry_index.h"
#include "../payload/verified_state_format.h"

// A full check at least once a week: what the change time cannot show (a
// change with the clock set back, bit rot, a disk written below the file
// system) is found within a week of starts, while a daily-used application
// pays the full read on one start in many. The first start after the
// interval reads every byte before the application starts, as every start
// did before the state was kept.
constexpr int64_t FULL_CHECK_INTERVAL_TICKS = 7LL * 24 * 3600 * 10000000;
// A file changed in the same tick of the file system's clock as its state
// was taken would look unchanged (a racily clean file): its change time is
// only trusted when it is older than the state by more than the coarsest
// clock the state can meet. Linux stamps files from a clock that lags by up
// to a jiffy (10 ms), Windows by up to 16 ms, and some file systems keep
// whole seconds (ext4 with small inodes, HFS+; FAT two seconds): 2 s covers
// them all. A file written or changed within it is simply read once more by
// the next start, which then records it.
constexpr int64_t STATE_SETTLE_TICKS = 2 * 10000000LL;

struct VerifiedState {
    bool active;      // the step runs this start
    bool full;        // every byte is read this start
    bool anyUnknown;  // a file was read or written: the state is written anew
    EntryIndex index;
    uint64_t buildId;
    int64_t takenAt;        // just before the first listing
    int64_t lastFullCheck;  // of the state to write
    uint64_t* offsets;      // of each index record
    uint32_t* slots;        // a hash table of the entries' names: entry + 1, 0 free
    uint32_t* folderSlots;  // the same for the folders listed: the entry that named one first
    uint64_t slotMask;
    OsEntryState* before;   // each entry as listed before the check (plainFile false: not seen)
    OsEntryState* after;    // and after the unpacking
    uint8_t* knownIntact;   // per entry: trusted unread
    uint8_t* bytes;         // the state read, then the state written
    // The listing's room: the folder being listed (its entry name's first
    // folderUnits units, separator included) and the key it looks up.
    OsEntryState* listingInto;
    const char16_t* folderName;
    size_t folderUnits;
    char16_t key[PAYLOAD_NAME_CAPACITY];
    IndexEntry entry, probe;
    ConfinedFolders folders;
    WidePath directory, path, temporary, filePath;
};

// Before the unpacking: reads the state, lists the folders and decides which
// files are trusted (knownIntactFiles). processors: the unpacking's; the
// index and payload as the unpacking gets them.
void beginVerifiedState(VerifiedState* v, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                        const uint8_t* index, uint64_t indexLength, const uint8_t* payload, uint64_t payloadLength,
                        uint32_t processors);
// One per index record, for unpackResources; null when nothing is trusted.
const uint8_t* knownIntactFiles(const VerifiedState* v);
// Every file trusted unread: none was changed since the state was taken,
// after the executable marking of the start that took it (a mode change
// moves the change time too), so the marking has nothing to do.
bool trustsEveryFile(const VerifiedState* v);
// After a successful unpacking and the executable marking (which moves the
// change time of a file it marks): writes the state when anything was read
// or written, then frees what the step held. Failures are silent: the next
// start reads every byte.
void finishVerifiedState(VerifiedState* v, const char16_t* unpackDirectory);
