#include "unpack_plan.h"

#include "../os/os.h"
#include "index_check.h"
#include "overlapped_unpack.h"
#include "payload_format.h"
#include "payload_stream.h"
#include "unpack_lock.h"
#include "unpack_progress.h"

static bool openStream(const uint8_t* payload, uint64_t payloadLength, UnpackFailure* failure, UnpackStats* stats) {
    stats->decoded = true;
    if (openPayloadStream(payload + sizeof PAYLOAD_HEADER, payloadLength - sizeof PAYLOAD_HEADER)) return true;
    *failure = {UNPACK_NO_MEMORY, 0, nullptr};
    return false;
}

// The serial order: the stream is opened before the lock is taken.
static bool unpackSerially(const uint8_t* payload, uint64_t payloadLength, UnpackFailure* failure,
                           UnpackStats* stats) {
    if (!openStream(payload, payloadLength, failure, stats)) return false;
    OsNamedLock lock = lockUnpackDirectory(unpackDirectory);
    bool done = unpackPayload(failure);
    closeUnpackFolders();
    unlockUnpackDirectory(lock);
    closePayloadStream();
    return done;
}

// The bytes a progress display counts towards: those of every file not found
// intact (a file left unchecked is counted when the unpacking finds it intact).
static uint64_t bytesToWrite(const IndexCheck* check) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < check->index.entryCount; i++) {
        IndexEntry record;
        uint64_t offset = check->offsets[i];
        if (check->verdicts[i] != VERDICT_INTACT && readIndexEntry(&check->index, &offset, &record)) total += record.size;
    }
    return total;
}

bool unpackResources(const uint8_t* payload, uint64_t payloadLength, const uint8_t* index, uint64_t indexLength,
                     uint32_t processors, UnpackFailure* failure, UnpackStats* stats) {
    *stats = {false, false};
    static IndexCheck check;
    if (processors < 2 || !openIndexCheck(&check, index, indexLength, payload, payloadLength)) {
        return unpackSerially(payload, payloadLength, failure, stats);
    }
    stats->usedIndex = true;
    OsNamedLock lock = lockUnpackDirectory(unpackDirectory);
    checkFilesAgainstIndex(&check, processors);
    bool done;
    if (check.allIntact) {
        // The child program is the first entry, as the unpacking would set it.
        IndexEntry first;
        uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
        done = !readIndexEntry(&check.index, &offset, &first) || setChildProgram(first.name);
        if (!done) *failure = {UNPACK_PATH_TOO_LONG, 0, nullptr};
    } else {
        osAtomicAdd64(&unpackProgress.toWrite, bytesToWrite(&check));
        done = openStream(payload, payloadLength, failure, stats);
        if (done) {
            IndexVerdicts verdicts = indexVerdicts(&check);
            done = unpackOverlapped(failure, &verdicts);
            closePayloadStream();
        }
    }
    closeUnpackFolders();
    unlockUnpackDirectory(lock);
    closeIndexCheck(&check);
    return done;
}
