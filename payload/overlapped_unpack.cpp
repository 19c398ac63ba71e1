#include "overlapped_unpack.h"

#include <cstdlib>
#include <cstring>

#include "../os/os.h"
#include "entry_layout.h"
#include "entry_name.h"
#include "payload_format.h"
#include "payload_stream.h"

enum StepKind : uint32_t { STEP_NAME, STEP_FIELDS, STEP_DATA, STEP_END, STEP_UNDECODABLE, STEP_STOPPED };

// A step in a slot: this head, then `length` bytes, padded to 8.
struct StepHead {
    uint32_t kind;
    uint32_t length;
};

struct Ring {
    uint8_t* slots;
    uint32_t used[RING_SLOTS];  // bytes of steps in each handed-over slot
    OsSemaphore empty;          // slots the decoder may fill
    OsSemaphore full;           // slots handed over to the file thread
    uint32_t stop;              // set once the file work failed: decoding further is vain
};

static Ring ring;

// ---- The decoding thread ----------------------------------------------------

struct Filling {
    uint32_t slot;
    uint32_t used;
};

static uint32_t padded(uint32_t length) { return (length + 7) & ~7u; }

static void handOver(Filling* filling) {
    ring.used[filling->slot] = filling->used;
    osSignalSemaphore(ring.full);
    filling->slot = (filling->slot + 1) % RING_SLOTS;
    filling->used = 0;
    osWaitSemaphore(ring.empty);
}

// Room for a step of `length` bytes; the step is added by commit.
static uint8_t* reserve(Filling* filling, uint32_t length) {
    if (filling->used + sizeof(StepHead) + padded(length) > RING_SLOT_SIZE) handOver(filling);
    return ring.slots + (size_t)filling->slot * RING_SLOT_SIZE + filling->used + sizeof(StepHead);
}

static void commit(Filling* filling, StepKind kind, uint32_t length) {
    StepHead* head = (StepHead*)(ring.slots + (size_t)filling->slot * RING_SLOT_SIZE + filling->used);
    head->kind = kind;
    head->length = length;
    filling->used += sizeof(StepHead) + padded(length);
}

static void finish(Filling* filling, StepKind kind) {
    reserve(filling, 0);
    commit(filling, kind, 0);
    ring.used[filling->slot] = filling->used;
    osSignalSemaphore(ring.full);
}

// The serial unpacking's reads, in its order, with every file step left to
// the other thread.
static StepKind decodeSteps(Filling* filling) {
    char16_t name[PAYLOAD_NAME_CAPACITY];
    for (;;) {
        if (osAtomicLoad(&ring.stop)) return STEP_STOPPED;
        if (!readEntryName(name)) return STEP_UNDECODABLE;
        size_t length = wideLength(name);
        if (length == 0) return STEP_END;
        if (!isUnpackableName(name)) return STEP_UNDECODABLE;
        uint32_t nameBytes = (uint32_t)(2 * (length + 1));
        memcpy(reserve(filling, nameBytes), name, nameBytes);
        commit(filling, STEP_NAME, nameBytes);

        uint8_t* fields = reserve(filling, ENTRY_FIELDS_SIZE);
        if (!readPayload(fields, 8) || !readPayload(fields + 8, 4)) return STEP_UNDECODABLE;
        commit(filling, STEP_FIELDS, ENTRY_FIELDS_SIZE);
        uint64_t remaining;
        uint32_t storedCrc;
        decodeEntryFields(fields, &remaining, &storedCrc);
        while (remaining > 0) {
            uint32_t n = remaining < PAYLOAD_DATA_CHUNK ? (uint32_t)remaining : PAYLOAD_DATA_CHUNK;
            if (!readPayload(reserve(filling, n), n)) return STEP_UNDECODABLE;
            commit(filling, STEP_DATA, n);
            remaining -= n;
            if (osAtomicLoad(&ring.stop)) return STEP_STOPPED;
        }
    }
}

static void decodeThread(void*) {
    Filling filling = {0, 0};
    osWaitSemaphore(ring.empty);
    finish(&filling, decodeSteps(&filling));
}

// ---- The file thread (the caller's) ------------------------------------------

struct FileWork {
    const IndexVerdicts* verdicts;
    uint32_t position;
    char16_t name[PAYLOAD_NAME_CAPACITY];  // a copy: its slot may be refilled before the fields come
    EntryWork entry;
    bool failed;
};

// Handles one step; true when it ends the unpacking.
static bool doStep(FileWork* work, const StepHead* head, UnpackFailure* failure) {
    const uint8_t* body = (const uint8_t*)(head + 1);
    switch (head->kind) {
    case STEP_NAME:
        memcpy(work->name, body, head->length);
        beginEntryName(work->name);
        return false;
    case STEP_FIELDS: {
        uint64_t size;
        uint32_t storedCrc;
        decodeEntryFields(body, &size, &storedCrc);
        uint8_t verdict = verdictFor(work->verdicts, work->position++, work->name, size, storedCrc);
        work->failed = !beginEntryFile(&work->entry, size, storedCrc, verdict, failure);
        return false;
    }
    case STEP_DATA:
        work->failed = !writeEntryChunk(&work->entry, body, head->length, failure);
        return false;
    case STEP_UNDECODABLE:
        *failure = {UNPACK_DECODE_FAILED, 0, nullptr};
        abandonEntryFile(&work->entry);
        work->failed = true;
        return true;
    default:  // STEP_END, STEP_STOPPED
        return true;
    }
}

static void releaseRing() {
    if (ring.empty != nullptr) osCloseSemaphore(ring.empty);
    if (ring.full != nullptr) osCloseSemaphore(ring.full);
    free(ring.slots);
    ring = Ring();
}

bool unpackOverlapped(UnpackFailure* failure, const IndexVerdicts* verdicts) {
    ring = Ring();
    ring.slots = (uint8_t*)malloc((size_t)RING_SLOTS * RING_SLOT_SIZE);
    ring.empty = osCreateSemaphore(RING_SLOTS);
    ring.full = osCreateSemaphore(0);
    OsThread decoder = nullptr;
    if (ring.slots != nullptr && ring.empty != nullptr && ring.full != nullptr) {
        decoder = osStartThread(decodeThread, nullptr);
    }
    if (decoder == nullptr) {
        releaseRing();
        return unpackPayload(failure, verdicts);
    }
    // After a failure the remaining slots are only drained: the decoder sees
    // the stop at its next step and ends.
    static FileWork work;
    work = {verdicts, 0, {0}, {OS_INVALID_FILE, 0, false}, false};
    bool ended = false;
    for (uint32_t slot = 0; !ended; slot = (slot + 1) % RING_SLOTS) {
        osWaitSemaphore(ring.full);
        const uint8_t* at = ring.slots + (size_t)slot * RING_SLOT_SIZE;
        const uint8_t* end = at + ring.used[slot];
        while (at < end && !ended) {
            const StepHead* head = (const StepHead*)at;
            if (head->kind == STEP_END || head->kind == STEP_STOPPED || head->kind == STEP_UNDECODABLE) {
                if (!work.failed) doStep(&work, head, failure);
                ended = true;
            } else if (!work.failed && doStep(&work, head, failure)) {
                ended = true;
            }
            if (work.failed && osAtomicLoad(&ring.stop) == 0) osAtomicIncrement(&ring.stop);
            at += sizeof(StepHead) + padded(head->length);
        }
        osSignalSemaphore(ring.empty);
    }
    osJoinThread(decoder);
    releaseRing();
    return !work.failed;
}
