#include "verified_state.h"

#include <cstdlib>
#include <cstring>

#include "../paths/environment.h"
#include "../payload/unpack_lock.h"

static uint64_t hashOf(const char16_t* key) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the units
    for (; *key != 0; key++) hash = (hash ^ *key) * 1099511628211ull;
    return hash;
}

static void freeArrays(VerifiedState* v) {
    void* arrays[] = {v->offsets, v->slots, v->before, v->after, v->knownIntact, v->bytes};
    for (void* array : arrays) free(array);
    v->offsets = nullptr;
    v->slots = nullptr;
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
    v->before = (OsEntryState*)calloc(count, sizeof(OsEntryState));
    v->after = (OsEntryState*)calloc(count, sizeof(OsEntryState));
    v->knownIntact = (uint8_t*)calloc(count, 1);
    if (v->offsets == nullptr || v->slots == nullptr || v->before == nullptr || v->after == nullptr ||
        v->knownIntact == nullptr) {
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

// Each folder of the build listed once (again only where the index returns
// to a folder, as for the main program's), from the unpack directory's
// handle through no link. False when a folder cannot be reached or listed.
static bool listEntries(VerifiedState* v, const char16_t* unpackDirectory, OsEntryState* into) {
    memset(into, 0, sizeof(OsEntryState) * v->index.entryCount);
    v->listingInto = into;
    beginConfinedFolders(&v->folders, v->directory);
    bool listed = true;
    size_t lastUnits = 0;
    for (uint32_t i = 0; i < v->index.entryCount && listed; i++) {
        uint64_t offset = v->offsets[i];
        readIndexEntry(&v->index, &offset, &v->entry);
        size_t units = 0;  // the folder's part of the name, its separator included
        for (size_t at = 0; v->entry.name[at] != 0; at++) {
            if (v->entry.name[at] == u'\\' || v->entry.name[at] == u'/') units = at + 1;
        }
        if (i > 0 && units == lastUnits && memcmp(v->entry.name, v->key, units * sizeof(char16_t)) == 0) continue;
        // The folder's name stays in the record's room while it is listed;
        // the key then begins with it, for the next entry to compare.
        memcpy(v->key, v->entry.name, units * sizeof(char16_t));
        v->folderName = v->entry.name;
        v->folderUnits = units;
        lastUnits = units;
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
    v->slots = nullptr;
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
