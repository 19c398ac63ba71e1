#include "verified_state.h"

#include <cstdlib>
#include <cstring>

#include "../paths/environment.h"
#include "../payload/unpack_lock.h"

static uint64_t hashOfUnits(const char16_t* units, size_t count) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the units
    for (size_t i = 0; i < count; i++) hash = (hash ^ units[i]) * 1099511628211ull;
    return hash;
}

static uint64_t hashOf(const char16_t* key) { return hashOfUnits(key, wideLength(key)); }

static void freeArrays(VerifiedState* v) {
    void* arrays[] = {v->offsets, v->slots, v->folderSlots, v->before, v->after, v->knownIntact, v->bytes};
    for (void* array : arrays) free(array);
    v->offsets = nullptr;
    v->slots = v->folderSlots = nullptr;
    v->before = v->after = nullptr;
    v->knownIntact = v->bytes = nullptr;
    v->active = false;
}

// The entry whose name is key exactly, or -1. Names are compared as
// written: a file the system lists under another case is not seen, and is
// read.
static int64_t entryNamed(VerifiedState* v, const char16_t* key) {
    for (uint64_t slot = hashOf(key) & v->slotMask; v->slots[slot] != 0; slot = (slot + 1) & v->slotMask) {
        uint32_t i = v->slots[slot] - 1;
        uint64_t offset = v->offsets[i];
        if (readIndexEntry(&v->index, &offset, &v->probe) && wideEqual(v->probe.name, key)) return i;
    }
    return -1;
}

// The offsets of the records and the table of their names; false when
// memory runs out.
static bool mapEntries(VerifiedState* v) {
    uint32_t count = v->index.entryCount;
    uint64_t capacity = 16;
    while (capacity < 2 * (uint64_t)count) capacity *= 2;
    v->slotMask = capacity - 1;
    v->offsets = (uint64_t*)malloc(sizeof(uint64_t) * count);
    v->slots = (uint32_t*)calloc(capacity, sizeof(uint32_t));
    v->folderSlots = (uint32_t*)calloc(capacity, sizeof(uint32_t));
    v->before = (OsEntryState*)calloc(count, sizeof(OsEntryState));
    v->after = (OsEntryState*)calloc(count, sizeof(OsEntryState));
    v->knownIntact = (uint8_t*)calloc(count, 1);
    if (v->offsets == nullptr || v->slots == nullptr || v->folderSlots == nullptr || v->before == nullptr ||
        v->after == nullptr || v->knownIntact == nullptr) {
        return false;
    }
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    for (uint32_t i = 0; i < count; i++) {
        v->offsets[i] = offset;
        readIndexEntry(&v->index, &offset, &v->entry);
        if (entryNamed(v, v->entry.name) >= 0) continue;  // a name twice: the first is looked up
        uint64_t slot = hashOf(v->entry.name) & v->slotMask;
        while (v->slots[slot] != 0) slot = (slot + 1) & v->slotMask;
        v->slots[slot] = i + 1;
    }
    return true;
}

static void noteListed(void* context, const char16_t* name, const OsEntryState* state) {
    auto* v = (VerifiedState*)context;
    size_t length = wideLength(name);
    if (v->folderUnits + length + 1 > PAYLOAD_NAME_CAPACITY) return;
    memcpy(v->key, v->folderName, v->folderUnits * sizeof(char16_t));
    memcpy(v->key + v->folderUnits, name, (length + 1) * sizeof(char16_t));
    int64_t i = entryNamed(v, v->key);
    if (i >= 0) v->listingInto[i] = *state;
}

// The length of the folder part of an entry's name, its separator included.
static size_t folderUnitsOf(const char16_t* name) {
    size_t units = 0;
    for (size_t at = 0; name[at] != 0; at++) {
        if (name[at] == u'\\' || name[at] == u'/') units = at + 1;
    }
    return units;
}

// True the first time a folder is met: it is entered in v->folderSlots
// under the entry that named it first. The index need not keep a folder's
// entries together (a payload written in any order), and each folder is
// listed once however its entries are spread.
static bool firstOfItsFolder(VerifiedState* v, uint32_t i, const char16_t* name, size_t units) {
    uint64_t slot = hashOfUnits(name, units) & v->slotMask;
    for (; v->folderSlots[slot] != 0; slot = (slot + 1) & v->slotMask) {
        uint64_t offset = v->offsets[v->folderSlots[slot] - 1];
        readIndexEntry(&v->index, &offset, &v->probe);
        if (folderUnitsOf(v->probe.name) == units && memcmp(v->probe.name, name, units * sizeof(char16_t)) == 0) {
            return false;
        }
    }
    v->folderSlots[slot] = i + 1;
    return true;
}

// Each folder of the build listed once, from the unpack directory's handle
// through no link. False when a folder cannot be reached or listed.
static bool listEntries(VerifiedState* v, const char16_t* unpackDirectory, OsEntryState* into) {
    memset(into, 0, sizeof(OsEntryState) * v->index.entryCount);
    memset(v->folderSlots, 0, sizeof(uint32_t) * (v->slotMask + 1));
    v->listingInto = into;
    beginConfinedFolders(&v->folders, v->directory);
    bool listed = true;
    for (uint32_t i = 0; i < v->index.entryCount && listed; i++) {
        uint64_t offset = v->offsets[i];
        readIndexEntry(&v->index, &offset, &v->entry);
        size_t units = folderUnitsOf(v->entry.name);
        if (!firstOfItsFolder(v, i, v->entry.name, units)) continue;
        // The folder's name stays in the record's room while it is listed.
        v->folderName = v->entry.name;
        v->folderUnits = units;
        listed = joinPath(v->filePath, unpackDirectory, v->entry.name) &&
                 confinedListFolderOf(&v->folders, v->filePath, noteListed, v);
    }
    endConfinedFolders(&v->folders);
    return listed;
}

// The state the last start left, when it is this build's and of this
// index's length; false otherwise (v->bytes then freed).
static bool readStoredState(VerifiedState* v, VerifiedStateHeader* header) {
    uint64_t size = 0, expected = verifiedStateSize(v->index.entryCount);
    OsFile file = osOpenFileForReading(v->path, &size);
    if (file == OS_INVALID_FILE) return false;
    bool read = size == expected && (v->bytes = (uint8_t*)malloc(size)) != nullptr;
    for (uint64_t done = 0; read && done < size;) {
        uint64_t left = size - done;
        int64_t got = osReadFile(file, v->bytes + done, left < (1u << 30) ? (uint32_t)left : (1u << 30));
        read = got > 0;
        done += read ? (uint64_t)got : 0;
    }
    osCloseFile(file);
    read = read && parseVerifiedState(v->bytes, size, header) == VERIFIED_STATE_OK &&
           header->buildId == v->buildId && header->entryCount == v->index.entryCount;
    if (!read) {
        free(v->bytes);
        v->bytes = nullptr;
    }
    return read;
}

void beginVerifiedState(VerifiedState* v, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                        const uint8_t* index, uint64_t indexLength, const uint8_t* payload, uint64_t payloadLength,
                        uint32_t processors) {
    v->offsets = nullptr;
    v->slots = v->folderSlots = nullptr;
    v->before = v->after = nullptr;
    v->knownIntact = v->bytes = nullptr;
    v->active = v->full = v->anyUnknown = false;
    if (identity == nullptr || index == nullptr || processors < 2 ||
        parseEntryIndex(index, indexLength, &v->index) != ENTRY_INDEX_OK ||
        !isEntryIndexBound(&v->index, payload, payloadLength) || v->index.entryCount == 0 ||
        !copyBounded(v->directory, unpackDirectory, WIDE_PATH_CAPACITY) ||
        !joinPath(v->path, unpackDirectory, VERIFIED_STATE_FILE_NAME) ||
        !joinPath(v->temporary, unpackDirectory, VERIFIED_STATE_TEMPORARY_NAME)) {
        return;
    }
    v->buildId = identity->buildId;
    if (!mapEntries(v)) {
        freeArrays(v);
        return;
    }
    v->active = true;
    v->takenAt = osSystemTimeAsFileTime();
    VerifiedStateHeader header;
    bool stored = readStoredState(v, &header);
    v->full = !stored || fullVerificationAsked() || v->takenAt < header.lastFullCheck ||
              v->takenAt - header.lastFullCheck >= FULL_CHECK_INTERVAL_TICKS;
    if (!listEntries(v, unpackDirectory, v->before)) v->full = true;
    v->anyUnknown = v->full;
    bool anyKnown = false;
    for (uint32_t i = 0; i < v->index.entryCount && !v->full; i++) {
        VerifiedEntry recorded;
        readVerifiedEntry(v->bytes, i, &recorded);
        bool settled = recorded.state.changed != 0 && recorded.state.changed < header.takenAt - STATE_SETTLE_TICKS;
        v->knownIntact[i] = recorded.state.plainFile && settled && sameEntryState(&recorded.state, &v->before[i]);
        if (!v->knownIntact[i]) v->anyUnknown = true;
        anyKnown = anyKnown || v->knownIntact[i];
    }
    // A start that trusts no file reads (or writes) every byte: it counts as
    // the full check, and the interval begins again from it.
    v->lastFullCheck = anyKnown ? header.lastFullCheck : v->takenAt;
    free(v->bytes);
    v->bytes = nullptr;
}

const uint8_t* knownIntactFiles(const VerifiedState* v) { return v->active && !v->full ? v->knownIntact : nullptr; }

bool trustsEveryFile(const VerifiedState* v) { return v->active && !v->full && !v->anyUnknown; }

// The state as listed now, under the unpack lock (starts of this folder take
// turns, so none writes a file meanwhile, nor shares the temporary name). A
// file is known when both listings saw it, unchanged, as a plain file.
static void writeState(VerifiedState* v, const char16_t* unpackDirectory) {
    uint32_t count = v->index.entryCount;
    if (!listEntries(v, unpackDirectory, v->after)) return;
    uint64_t size = verifiedStateSize(count);
    v->bytes = (uint8_t*)malloc(size);
    if (v->bytes == nullptr) return;
    VerifiedStateHeader header = {count, v->buildId, v->lastFullCheck, v->takenAt};
    writeVerifiedStateHeader(v->bytes, &header);
    for (uint32_t i = 0; i < count; i++) {
        VerifiedEntry entry = {v->after[i]};
        entry.state.plainFile = v->before[i].plainFile && sameEntryState(&v->before[i], &v->after[i]);
        writeVerifiedEntry(v->bytes, i, &entry);
    }
    sealVerifiedState(v->bytes, count);
    OsError error = OS_ERROR_NONE;
    osDeleteFileNoFollow(v->temporary);  // one a killed start left
    OsFile file = osCreateNewFile(v->temporary, &error);
    if (file == OS_INVALID_FILE) return;
    bool written = true;
    for (uint64_t done = 0; written && done < size;) {
        uint64_t left = size - done;
        uint32_t part = left < (1u << 30) ? (uint32_t)left : (1u << 30);
        written = osWriteFile(file, v->bytes + done, part);
        done += part;
    }
    osCloseFile(file);
    if (!written || !osReplaceFile(v->temporary, v->path)) osDeleteFileNoFollow(v->temporary);
}

void finishVerifiedState(VerifiedState* v, const char16_t* unpackDirectory) {
    if (v->active && v->anyUnknown) {
        OsNamedLock lock = lockUnpackDirectory(unpackDirectory);
        if (lock != nullptr) writeState(v, unpackDirectory);
        unlockUnpackDirectory(lock);
    }
    freeArrays(v);
}
