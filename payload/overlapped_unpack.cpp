#include "overlapped_unpack.h"

#include <cstdlib>
#include <cstring>

#include "../os/os.h"
#include "entry_layout.h"
#include "entry_name.h"
#include "payload_format.h"
#include "parallel_files.h"
#include "payload_stream.h"

enum StepKind : uint32_t { STEP_NAME, STEP_FIELDS, STEP_DATA, STEP_END, STEP_UNDECODABLE, STEP_STOPPED };

// A step in a slot: this head, then `length` bytes, padded to 8.
struct StepHead {
    uint32_t kind;
    uint32_t length;
};

struct Ring {
    uint8_t* slots;
    uint32_t used[RING_SLOTS];        // bytes of steps in each handed-over slot
    uint32_t references[RING_SLOTS];  // the file thread's and the writers' hold on each slot
    OsSemaphore free[RING_SLOTS];     // a slot the decoder may fill again
    OsSemaphore full;                 // slots handed over to the file thread, in order
    uint32_t stop;                    // set once the file work failed: decoding further is vain
};

struct FileWork {
    const IndexVerdicts* verdicts;
    uint32_t position;
    char16_t name[PAYLOAD_NAME_CAPACITY];  // a copy: its slot may be refilled before the fields come
    bool failed;
};

// One overlapped unpacking's state, allocated for it: the decoder thread
// gets it as its argument.
struct Overlapped {
    UnpackContext* unpacking;
    Ring ring;
    ParallelFiles files;
    FileWork work;
};

// ---- The decoding thread ----------------------------------------------------

struct Filling {
    PayloadStream* stream;
    Ring* ring;
    uint32_t slot;
    uint32_t used;
};

static uint32_t padded(uint32_t length) { return (length + 7) & ~7u; }

static void handOver(Filling* filling) {
    Ring* ring = filling->ring;
    ring->used[filling->slot] = filling->used;
    osSignalSemaphore(ring->full);
    filling->slot = (filling->slot + 1) % RING_SLOTS;
    filling->used = 0;
    osWaitSemaphore(ring->free[filling->slot]);
}

// A data step as large as the slot's room allows, so that a large file is
// written in calls of about a slot; a slot with little room left is handed
// over first. Steps are whole data chunks of the serial unpacking, so that a
// payload cut short leaves the same part of a file written.
static uint32_t dataStepSize(Filling* filling, uint64_t remaining) {
    const uint32_t smallest = 2 * PAYLOAD_DATA_CHUNK;
    uint32_t room = RING_SLOT_SIZE - filling->used - (uint32_t)sizeof(StepHead);
    if (filling->used + sizeof(StepHead) + smallest > RING_SLOT_SIZE) {
        handOver(filling);
        room = RING_SLOT_SIZE - (uint32_t)sizeof(StepHead);
    }
    room -= room % PAYLOAD_DATA_CHUNK;
    return remaining < room ? (uint32_t)remaining : room;
}

// Room for a step of `length` bytes; the step is added by commit.
static uint8_t* reserve(Filling* filling, uint32_t length) {
    if (filling->used + sizeof(StepHead) + padded(length) > RING_SLOT_SIZE) handOver(filling);
    return filling->ring->slots + (size_t)filling->slot * RING_SLOT_SIZE + filling->used + sizeof(StepHead);
}

static void commit(Filling* filling, StepKind kind, uint32_t length) {
    StepHead* head = (StepHead*)(filling->ring->slots + (size_t)filling->slot * RING_SLOT_SIZE + filling->used);
    head->kind = kind;
    head->length = length;
    filling->used += sizeof(StepHead) + padded(length);
}

static void finish(Filling* filling, StepKind kind) {
    reserve(filling, 0);
    commit(filling, kind, 0);
    filling->ring->used[filling->slot] = filling->used;
    osSignalSemaphore(filling->ring->full);
}

// The serial unpacking's reads, in its order, with every file step left to
// the other thread.
static StepKind decodeSteps(Filling* filling) {
    char16_t name[PAYLOAD_NAME_CAPACITY];
    for (;;) {
        if (osAtomicLoad(&filling->ring->stop)) return STEP_STOPPED;
        if (!readEntryName(filling->stream, name)) return STEP_UNDECODABLE;
        size_t length = wideLength(name);
        if (length == 0) return STEP_END;
        if (!isUnpackableName(name)) return STEP_UNDECODABLE;
        uint32_t nameBytes = (uint32_t)(2 * (length + 1));
        memcpy(reserve(filling, nameBytes), name, nameBytes);
        commit(filling, STEP_NAME, nameBytes);

        uint8_t* fields = reserve(filling, ENTRY_FIELDS_SIZE);
        if (!readPayload(filling->stream, fields, ENTRY_FIELDS_SIZE)) return STEP_UNDECODABLE;
        commit(filling, STEP_FIELDS, ENTRY_FIELDS_SIZE);
        uint64_t remaining;
        uint32_t storedCrc;
        decodeEntryFields(fields, &remaining, &storedCrc);
        while (remaining > 0) {
            uint32_t n = dataStepSize(filling, remaining);
            // Read in the serial unpacking's chunks: a damaged payload fails
            // at the same byte, and the chunks before it are written.
            uint8_t* data = reserve(filling, n);
            for (uint32_t at = 0; at < n; at += PAYLOAD_DATA_CHUNK) {
                uint32_t chunk = n - at < PAYLOAD_DATA_CHUNK ? n - at : PAYLOAD_DATA_CHUNK;
                if (readPayload(filling->stream, data + at, chunk)) continue;
                if (at > 0) commit(filling, STEP_DATA, at);
                return STEP_UNDECODABLE;
            }
            commit(filling, STEP_DATA, n);
            remaining -= n;
            if (osAtomicLoad(&filling->ring->stop)) return STEP_STOPPED;
        }
    }
}

static void decodeThread(void* argument) {
    Overlapped* o = (Overlapped*)argument;
    Ring* ring = &o->ring;
    Filling filling = {&o->unpacking->stream, ring, 0, 0};
    osWaitSemaphore(ring->free[0]);
    finish(&filling, decodeSteps(&filling));
}

// ---- The file thread (the caller's) ------------------------------------------

// Hands a name, fields or data step to the file work.
static void doStep(Overlapped* o, const StepHead* head, uint32_t slot) {
    FileWork* work = &o->work;
    const uint8_t* body = (const uint8_t*)(head + 1);
    switch (head->kind) {
    case STEP_NAME:
        memcpy(work->name, body, head->length);
        if (!beginEntryName(o->unpacking, work->name, work->position)) {
            const UnpackFailure tooLong = {UNPACK_PATH_TOO_LONG, 0, nullptr};
            work->failed = !failParallelEntry(&o->files, &tooLong);
        }
        break;
    case STEP_FIELDS: {
        uint64_t size;
        uint32_t storedCrc;
        decodeEntryFields(body, &size, &storedCrc);
        uint8_t verdict = verdictFor(o->unpacking, work->verdicts, work->position++, work->name, size, storedCrc);
        work->failed = !beginParallelEntry(&o->files, size, storedCrc, verdict);
        break;
    }
    case STEP_DATA:
        writeParallelChunk(&o->files, body, head->length, &o->ring.references[slot], o->ring.free[slot]);
        break;
    default:
        break;
    }
}

static void releaseRing(Ring* ring) {
    for (OsSemaphore semaphore : ring->free) {
        if (semaphore != nullptr) osCloseSemaphore(semaphore);
    }
    if (ring->full != nullptr) osCloseSemaphore(ring->full);
    free(ring->slots);
}

static bool makeRing(Ring* ring) {
    ring->slots = (uint8_t*)malloc((size_t)RING_SLOTS * RING_SLOT_SIZE);
    ring->full = osCreateSemaphore(0);
    bool made = ring->slots != nullptr && ring->full != nullptr;
    for (OsSemaphore& semaphore : ring->free) {
        semaphore = osCreateSemaphore(1);
        made = made && semaphore != nullptr;
    }
    return made;
}

// The calling thread's side: the steps of each slot in order, until the end.
// After a failure the remaining slots are only drained: the decoder sees
// the stop at its next step and ends.
static UnpackResult takeSteps(Overlapped* o) {
    Ring* ring = &o->ring;
    FileWork* work = &o->work;
    UnpackResult ending = UNPACK_DONE;
    bool ended = false;
    for (uint32_t slot = 0; !ended; slot = (slot + 1) % RING_SLOTS) {
        osWaitSemaphore(ring->full);
        ring->references[slot] = 1;  // the writers add theirs while it is read
        const uint8_t* at = ring->slots + (size_t)slot * RING_SLOT_SIZE;
        const uint8_t* end = at + ring->used[slot];
        while (at < end && !ended) {
            const StepHead* head = (const StepHead*)at;
            if (head->kind == STEP_END || head->kind == STEP_STOPPED || head->kind == STEP_UNDECODABLE) {
                if (head->kind == STEP_UNDECODABLE) ending = UNPACK_DECODE_FAILED;
                ended = true;
            } else if (!work->failed) {
                doStep(o, head, slot);
            }
            at += sizeof(StepHead) + padded(head->length);
        }
        if (!work->failed) work->failed = !finishClosedFiles(&o->files);
        // A cancel is met after every slot, not only before a file: a large
        // file's data stops here, and the file cut short is closed as it is.
        if (!work->failed && unpackCancelled(&o->unpacking->progress)) {
            work->failed = true;
            ending = UNPACK_CANCELLED;
        }
        if (work->failed && osAtomicLoad(&ring->stop) == 0) osAtomicIncrement(&ring->stop);
        if (osAtomicDecrement(&ring->references[slot]) == 0) osSignalSemaphore(ring->free[slot]);
    }
    return ending;
}

bool unpackOverlapped(UnpackContext* u, UnpackFailure* failure, const IndexVerdicts* verdicts) {
    // Zeroed: every semaphore and thread absent until made.
    Overlapped* o = (Overlapped*)calloc(1, sizeof(Overlapped));
    OsThread decoder = nullptr;
    if (o != nullptr && makeRing(&o->ring) && startFileWriters(&o->files, u)) {
        o->unpacking = u;
        o->work.verdicts = verdicts;
        decoder = osStartThread(decodeThread, o);
        if (decoder == nullptr) endParallelEntries(&o->files, UNPACK_DONE, failure);
    }
    bool done;
    if (decoder == nullptr) {
        done = unpackPayload(u, failure, verdicts);
    } else {
        UnpackResult ending = takeSteps(o);
        done = endParallelEntries(&o->files, ending, failure);
        osJoinThread(decoder);
    }
    if (o != nullptr) releaseRing(&o->ring);
    free(o);
    return done;
}
