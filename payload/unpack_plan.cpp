/*
 * Picks one of two ways to unpack a payload and runs it under the directory's lock. With two or
 * more processors and an index that opens, files are checked against the index first: if all are
 * intact nothing is decoded, else the stream is opened and the overlapped unpacking gets the
 * verdicts. Otherwise the serial way reads the payload without verdicts.
 */
#include "unpack_plan.h"

#include "../os/os.h"
#include "index_check.h"
#include "overlapped_unpack.h"
#include "payload_format.h"
#include "payload_stream.h"
#include "unpack_lock.h"

static bool openStream(UnpackContext* u, const uint8_t* payload, uint64_t payloadLength, UnpackFailure* failure,
                       UnpackStats* stats) {
    stats->decoded = true;
    if (openPayloadStream(&u->stream, payload + sizeof PAYLOAD_HEADER, payloadLength - sizeof PAYLOAD_HEADER)) return true;
    *failure = {UNPACK_NO_MEMORY, 0, nullptr};
    return false;
}

// The serial order: the stream is opened before the lock is taken.
static bool unpackSerially(UnpackContext* u, const uint8_t* payload, uint64_t payloadLength, UnpackFailure* failure,
                           UnpackStats* stats) {
    if (!openStream(u, payload, payloadLength, failure, stats)) return false;
    OsNamedLock lock = lockUnpackDirectory(u->directory);
    if (lock == nullptr) {
        *failure = {UNPACK_NO_LOCK, (int32_t)osLastError(), u->directory};
        closePayloadStream(&u->stream);
        return false;
    }
    bool done = unpackPayload(u, failure);
    // The folders are closed while the lock is still held, so the next start to take it meets no
    // handle of this one.
    closeUnpackFolders(u);
    unlockUnpackDirectory(lock);
    closePayloadStream(&u->stream);
    return done;
}

// The bytes a progress display counts towards: those of every file not found
// intact (a file left unchecked is counted when the unpacking finds it intact).
static uint64_t bytesToWrite(const IndexCheck* check) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < check->index.entryCount; i++) {
        IndexEntry record;
        uint64_t offset = check->offsets[i];
        // An unchecked file counts too: sizes 10, 20 and 30 with only the second intact give 40.
        if (check->verdicts[i] != VERDICT_INTACT && readIndexEntry(&check->index, &offset, &record)) total += record.size;
    }
    return total;
}

bool unpackResources(UnpackContext* u, const uint8_t* payload, uint64_t payloadLength, const uint8_t* index,
                     uint64_t indexLength, uint32_t processors, UnpackFailure* failure, UnpackStats* stats,
                     const uint8_t* knownIntact) {
    *stats = {false, false};
    IndexCheck check;
    // With one processor the check is not even opened, so the serial way has nothing of it to
    // close.
    if (processors < 2 || !openIndexCheck(&check, u, index, indexLength, payload, payloadLength)) {
        return unpackSerially(u, payload, payloadLength, failure, stats);
    }
    stats->usedIndex = true;
    OsNamedLock lock = lockUnpackDirectory(u->directory);
    if (lock == nullptr) {
        *failure = {UNPACK_NO_LOCK, (int32_t)osLastError(), u->directory};
        closeIndexCheck(&check);
        return false;
    }
    checkFilesAgainstIndex(&check, processors, knownIntact);
    bool done;
    if (check.allIntact) {
        // Nothing is decoded: the main program is the index's first entry,
        // as it is the payload's.
        IndexEntry first;
        uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
        // A first entry that cannot be read still counts as done and leaves childProgram as it
        // was; only a path that does not fit fails.
        done = !readIndexEntry(&check.index, &offset, &first) || setChildProgram(u, first.name);
        if (!done) *failure = {UNPACK_PATH_TOO_LONG, 0, nullptr};
    } else {
        // Added before the unpacking starts, so the bytes it notes as done have a total to count
        // towards.
        osAtomicAdd64(&u->progress.toWrite, bytesToWrite(&check));
        done = openStream(u, payload, payloadLength, failure, stats);
        if (done) {
            IndexVerdicts verdicts = indexVerdicts(&check);
            done = unpackOverlapped(u, failure, &verdicts);
            closePayloadStream(&u->stream);
        }
    }
    // Success and failure both come through here once the lock is held, which is why the branches
    // set done instead of returning.
    closeUnpackFolders(u);
    unlockUnpackDirectory(lock);
    closeIndexCheck(&check);
    return done;
}
