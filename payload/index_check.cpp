#include "index_check.h"

#include <cstdlib>

#include "../os/os.h"
#include "crc.h"
#include "entry_name.h"

static uint64_t hashOf(const char16_t* key) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the units
    for (; *key != 0; key++) hash = (hash ^ *key) * 1099511628211ull;
    return hash;
}

// Two records that Windows may resolve to one file would make a verdict
// taken before the unpacking stale once the first of them is written (the
// serial path checks the second after that write). Such an index is left to
// the serial path. A hash table of record numbers over the folded names.
static bool hasAliasedNames(IndexCheck* check) {
    uint32_t count = check->index.entryCount;
    uint64_t capacity = 16;
    while (capacity < 2 * (uint64_t)count) capacity *= 2;
    uint32_t* slots = (uint32_t*)calloc(capacity, sizeof(uint32_t));  // record number + 1
    if (slots == nullptr) return true;
    IndexEntry &record = check->record, &other = check->other;
    char16_t *key = check->key, *otherKey = check->otherKey;
    bool aliased = false;
    for (uint32_t i = 0; i < count && !aliased; i++) {
        uint64_t offset = check->offsets[i];
        readIndexEntry(&check->index, &offset, &record);
        foldEntryName(record.name, key);
        for (uint64_t slot = hashOf(key) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
            if (slots[slot] == 0) {
                slots[slot] = i + 1;
                break;
            }
            uint64_t otherOffset = check->offsets[slots[slot] - 1];
            readIndexEntry(&check->index, &otherOffset, &other);
            foldEntryName(other.name, otherKey);
            if (wideEqual(key, otherKey)) {
                aliased = true;
                break;
            }
        }
    }
    free(slots);
    return aliased;
}

bool openIndexCheck(IndexCheck* check, UnpackContext* unpacking, const uint8_t* indexData, uint64_t indexLength,
                    const uint8_t* payload, uint64_t payloadLength) {
    check->unpacking = unpacking;
    if (indexData == nullptr) return false;
    if (parseEntryIndex(indexData, indexLength, &check->index) != ENTRY_INDEX_OK) return false;
    if (!isEntryIndexBound(&check->index, payload, payloadLength)) return false;
    uint32_t count = check->index.entryCount;
    size_t slots = count > 0 ? count : 1;
    check->offsets = (uint64_t*)malloc(sizeof(uint64_t) * slots);
    check->verdicts = (uint8_t*)calloc(slots, 1);
    check->firstRange = (uint32_t*)malloc(sizeof(uint32_t) * (slots + 1));
    check->rangesLeft = (uint32_t*)malloc(sizeof(uint32_t) * slots);
    check->differs = (uint32_t*)calloc(slots, sizeof(uint32_t));
    check->rangeCrcs = nullptr;
    check->next = 0;
    check->allIntact = false;
    if (check->offsets == nullptr || check->verdicts == nullptr || check->firstRange == nullptr ||
        check->rangesLeft == nullptr || check->differs == nullptr) {
        closeIndexCheck(check);
        return false;
    }
    // A path that would not fit ends the serial unpacking at that entry,
    // after the ones before it: leave such a payload to the serial path.
    size_t directoryLength = wideLength(unpacking->directory);
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    IndexEntry& record = check->record;
    // Each file has a range, and large files together at most 2^20 more
    // (8 TiB): the CRCs kept per range then take 4 bytes a record and at most
    // 4 MiB beyond, where sizes an index claims could ask for gigabytes. An
    // index that claims more is left to the serial path too.
    const uint64_t rangeLimit = (uint64_t)count + (1u << 20);
    uint64_t ranges = 0;
    for (uint32_t i = 0; i < count; i++) {
        check->offsets[i] = offset;
        readIndexEntry(&check->index, &offset, &record);
        size_t pathLength = directoryLength + 1 + record.nameLength;
        size_t capacity = i == 0 ? CHILD_PROGRAM_PATH_CAPACITY : WIDE_PATH_CAPACITY;
        uint64_t own = record.size <= INDEX_CHECK_RANGE ? 1 : (record.size + INDEX_CHECK_RANGE - 1) / INDEX_CHECK_RANGE;
        if (pathLength >= capacity || own > rangeLimit - ranges) {
            closeIndexCheck(check);
            return false;
        }
        check->firstRange[i] = (uint32_t)ranges;
        check->rangesLeft[i] = (uint32_t)own;
        ranges += own;
    }
    check->firstRange[count] = (uint32_t)ranges;
    check->rangeCrcs = (uint32_t*)malloc(sizeof(uint32_t) * (ranges > 0 ? ranges : 1));
    if (check->rangeCrcs == nullptr || hasAliasedNames(check)) {
        closeIndexCheck(check);
        return false;
    }
    return true;
}

// Record i and the path of its file, which openIndexCheck found to fit; a
// path that did not would be left unjudged, for the unpacking to refuse.
static bool recordAndPath(const IndexCheck* check, uint32_t i, IndexEntry* record, char16_t* path) {
    uint64_t offset = check->offsets[i];
    readIndexEntry(&check->index, &offset, record);
    return joinPath(path, check->unpacking->directory, record->name);
}

static uint32_t recordOfRange(const IndexCheck* check, uint32_t range) {
    uint32_t low = 0, high = check->index.entryCount;  // the record whose ranges hold it: firstRange[low] <= range
    while (high - low > 1) {
        uint32_t middle = low + (high - low) / 2;
        (check->firstRange[middle] <= range ? low : high) = middle;
    }
    return low;
}

// The CRC-32 of one range of the file, read through its own handle; false
// when the file is not the record's size or cannot be read.
static bool crcOfRange(const char16_t* path, uint64_t size, uint64_t start, uint64_t length, uint8_t* buffer,
                       uint32_t* crc) {
    uint64_t actual = 0;
    OsFile file = osOpenFileForReading(path, &actual);
    if (file == OS_INVALID_FILE) return false;
    bool readable = actual == size && (start == 0 || osSeekFile(file, start));
    *crc = 0;
    for (uint64_t done = 0; readable && done < length;) {
        uint64_t left = length - done;
        int64_t got = osReadFile(file, buffer, left < INDEX_CHECK_READ_BLOCK ? (uint32_t)left : INDEX_CHECK_READ_BLOCK);
        readable = got > 0;  // an error, or a file that shrank meanwhile
        if (readable) *crc = crcOfBytes(*crc, buffer, (size_t)got);
        done += readable ? (uint64_t)got : 0;
    }
    osCloseFile(file);
    return readable;
}

// The last range read of a file gives its verdict: the ranges' CRC-32s
// combined in order, compared under the reuse rule.
static void judgeRanges(IndexCheck* check, uint32_t i, const IndexEntry* record) {
    if (osAtomicLoad(&check->differs[i]) != 0) {
        check->verdicts[i] = VERDICT_DIFFERS;
        return;
    }
    uint32_t first = check->firstRange[i], count = check->firstRange[i + 1] - first;
    uint32_t crc = check->rangeCrcs[first];
    for (uint32_t r = 1; r < count; r++) {
        uint64_t length = r + 1 < count ? INDEX_CHECK_RANGE : record->size - (uint64_t)r * INDEX_CHECK_RANGE;
        crc = crcOfJoined(crc, check->rangeCrcs[first + r], length);
    }
    check->verdicts[i] = crcAsStored(crc) == crcAsStored(record->storedCrc) ? VERDICT_INTACT : VERDICT_DIFFERS;
}

// Without a buffer the file stays unchecked: the unpacking checks it.
static void checkRange(IndexCheck* check, uint32_t range, uint8_t* buffer) {
    uint32_t i = recordOfRange(check, range);
    if (check->verdicts[i] != VERDICT_UNKNOWN || buffer == nullptr) return;
    // A file found to differ is not read again, nor its record: a record can
    // claim millions of ranges of a file that is not its size.
    if (osAtomicLoad(&check->differs[i]) != 0) {
        if (osAtomicDecrement(&check->rangesLeft[i]) == 0) check->verdicts[i] = VERDICT_DIFFERS;
        return;
    }
    IndexEntry record;
    WidePath path;
    if (!recordAndPath(check, i, &record, path)) return;
    // A file of one range is judged as a large one is, once its range is read.
    uint64_t start = (uint64_t)(range - check->firstRange[i]) * INDEX_CHECK_RANGE;
    uint64_t length = record.size - start < INDEX_CHECK_RANGE ? record.size - start : INDEX_CHECK_RANGE;
    if (!crcOfRange(path, record.size, start, length, buffer, &check->rangeCrcs[range])) {
        osAtomicIncrement(&check->differs[i]);
    }
    if (osAtomicDecrement(&check->rangesLeft[i]) == 0) judgeRanges(check, i, &record);
}

static void checkFiles(void* argument) {
    IndexCheck* check = (IndexCheck*)argument;
    uint8_t* buffer = (uint8_t*)malloc(INDEX_CHECK_READ_BLOCK);
    uint32_t ranges = check->firstRange[check->index.entryCount];
    for (;;) {
        uint32_t range = osAtomicIncrement(&check->next);
        if (range >= ranges) break;
        checkRange(check, range, buffer);
    }
    free(buffer);
}

// The files vouched for are intact before any look; true when that is every
// file.
static bool takeKnownIntact(IndexCheck* check, const uint8_t* knownIntact) {
    if (knownIntact == nullptr) return false;
    bool every = true;
    for (uint32_t i = 0; i < check->index.entryCount; i++) {
        if (knownIntact[i] != 0) {
            check->verdicts[i] = VERDICT_INTACT;
        } else {
            every = false;
        }
    }
    return every;
}

void checkFilesAgainstIndex(IndexCheck* check, uint32_t threads, const uint8_t* knownIntact) {
    check->allIntact = false;
    if (check->index.entryCount == 0 || takeKnownIntact(check, knownIntact)) {
        check->allIntact = true;
        return;
    }
    // A cold start (the main program missing, or of another size) skips the
    // check: on a first start it would only pay a failed open for every file.
    // On a first start (no unpack directory, or one that holds only the
    // in-use mark just made) nothing can be there to reuse, and the unpacking
    // is told so: its own check would pay the same failed opens (under Wine,
    // a scan of the folder for a name that differs in case). The lock is held.
    IndexEntry main;
    WidePath path;
    uint64_t size = 0;
    if (!recordAndPath(check, 0, &main, path)) return;
    UnpackContext* u = check->unpacking;
    // A verified state that vouches for files proves this is no first start:
    // the probe for one is left out, and a missing or changed main program
    // is read and repaired like any other file.
    bool vouched = false;
    for (uint32_t i = 0; knownIntact != nullptr && i < check->index.entryCount && !vouched; i++) {
        vouched = knownIntact[i] != 0;
    }
    bool missing = !vouched && osPathKind(u->directory) == OS_PATH_MISSING;
    if (!missing && !hasPlainFolders(u, path)) return;
    if (!vouched) {
        OsFile probe = missing ? OS_INVALID_FILE : osOpenFileForReading(path, &size);
        if (probe == OS_INVALID_FILE) {
            if (missing || holdsOnlyLauncherFiles(u->directory)) {
                for (uint32_t i = 0; i < check->index.entryCount; i++) check->verdicts[i] = VERDICT_DIFFERS;
            }
            return;
        }
        osCloseFile(probe);
        if (size != main.size) return;
    }
    // Nothing is read through a folder that is a link: such a file differs,
    // and the unpacking refuses to write it. A file vouched for was listed
    // from its folder's handle, reached through no link.
    IndexEntry record;
    for (uint32_t i = 0; i < check->index.entryCount; i++) {
        if (check->verdicts[i] == VERDICT_INTACT) continue;
        if (!recordAndPath(check, i, &record, path) || !hasPlainFolders(u, path)) check->verdicts[i] = VERDICT_DIFFERS;
    }
    check->next = 0;
    if (threads > INDEX_CHECK_MAX_THREADS) threads = INDEX_CHECK_MAX_THREADS;
    if (threads > check->firstRange[check->index.entryCount]) threads = check->firstRange[check->index.entryCount];
    OsThread helpers[INDEX_CHECK_MAX_THREADS];
    uint32_t started = 0;
    for (uint32_t i = 1; i < threads; i++) {
        helpers[started] = osStartThread(checkFiles, check);
        if (helpers[started] != nullptr) started++;
    }
    checkFiles(check);
    for (uint32_t i = 0; i < started; i++) osJoinThread(helpers[i]);
    check->allIntact = true;
    for (uint32_t i = 0; i < check->index.entryCount; i++) {
        if (check->verdicts[i] != VERDICT_INTACT) check->allIntact = false;
    }
}

IndexVerdicts indexVerdicts(const IndexCheck* check) { return {&check->index, check->offsets, check->verdicts}; }

void closeIndexCheck(IndexCheck* check) {
    void* arrays[] = {check->offsets, check->verdicts, check->firstRange, check->rangeCrcs, check->rangesLeft, check->differs};
    for (void* array : arrays) free(array);
    check->offsets = nullptr;
    check->verdicts = nullptr;
    check->firstRange = check->rangeCrcs = check->rangesLeft = check->differs = nullptr;
}
