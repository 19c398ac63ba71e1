#include "index_check.h"

#include <cstdlib>

#include "../os/os.h"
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
static bool hasAliasedNames(const IndexCheck* check) {
    uint32_t count = check->index.entryCount;
    uint64_t capacity = 16;
    while (capacity < 2 * (uint64_t)count) capacity *= 2;
    uint32_t* slots = (uint32_t*)calloc(capacity, sizeof(uint32_t));  // record number + 1
    if (slots == nullptr) return true;
    static IndexEntry record, other;
    static char16_t key[PAYLOAD_NAME_CAPACITY], otherKey[PAYLOAD_NAME_CAPACITY];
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

bool openIndexCheck(IndexCheck* check, const uint8_t* indexData, uint64_t indexLength, const uint8_t* payload,
                    uint64_t payloadLength) {
    if (indexData == nullptr) return false;
    if (parseEntryIndex(indexData, indexLength, &check->index) != ENTRY_INDEX_OK) return false;
    if (!isEntryIndexBound(&check->index, payload, payloadLength)) return false;
    uint32_t count = check->index.entryCount;
    check->offsets = (uint64_t*)malloc(sizeof(uint64_t) * (count > 0 ? count : 1));
    check->verdicts = (uint8_t*)calloc(count > 0 ? count : 1, 1);
    check->next = 0;
    check->allIntact = false;
    if (check->offsets == nullptr || check->verdicts == nullptr) {
        closeIndexCheck(check);
        return false;
    }
    // A path that would not fit ends the serial unpacking at that entry,
    // after the ones before it: leave such a payload to the serial path.
    size_t directoryLength = wideLength(unpackDirectory);
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    static IndexEntry record;
    for (uint32_t i = 0; i < count; i++) {
        check->offsets[i] = offset;
        readIndexEntry(&check->index, &offset, &record);
        size_t pathLength = directoryLength + 1 + record.nameLength;
        size_t capacity = i == 0 ? CHILD_PROGRAM_PATH_CAPACITY : WIDE_PATH_CAPACITY;
        if (pathLength >= capacity) {
            closeIndexCheck(check);
            return false;
        }
    }
    if (hasAliasedNames(check)) {
        closeIndexCheck(check);
        return false;
    }
    return true;
}

// Record i and the path of its file (which openIndexCheck found to fit).
static void recordAndPath(const IndexCheck* check, uint32_t i, IndexEntry* record, char16_t* path) {
    uint64_t offset = check->offsets[i];
    readIndexEntry(&check->index, &offset, record);
    copyBounded(path, unpackDirectory, WIDE_PATH_CAPACITY);
    appendUnit(path, u'\\', WIDE_PATH_CAPACITY);
    appendBounded(path, record->name, WIDE_PATH_CAPACITY);
}

// Without a buffer the file stays unchecked: the unpacking checks it.
static void checkFile(IndexCheck* check, uint32_t i, uint8_t* buffer) {
    IndexEntry record;
    WidePath path;
    recordAndPath(check, i, &record, path);
    if (buffer == nullptr) return;
    bool intact = isFileIntactRead(path, record.size, record.storedCrc, buffer, INDEX_CHECK_READ_BLOCK);
    check->verdicts[i] = intact ? VERDICT_INTACT : VERDICT_DIFFERS;
}

static void checkFiles(void* argument) {
    IndexCheck* check = (IndexCheck*)argument;
    uint8_t* buffer = (uint8_t*)malloc(INDEX_CHECK_READ_BLOCK);
    for (;;) {
        uint32_t i = osAtomicIncrement(&check->next);
        if (i >= check->index.entryCount) break;
        if (check->verdicts[i] == VERDICT_UNKNOWN) checkFile(check, i, buffer);
    }
    free(buffer);
}

void checkFilesAgainstIndex(IndexCheck* check, uint32_t threads) {
    check->allIntact = false;
    if (check->index.entryCount == 0) {
        check->allIntact = true;
        return;
    }
    // A first start: with no unpack directory nothing can be there to reuse,
    // and each check would only pay a failed open (under Wine, a scan of the
    // folder for a name that differs in case).
    if (osPathKind(unpackDirectory) == OS_PATH_MISSING) {
        for (uint32_t i = 0; i < check->index.entryCount; i++) check->verdicts[i] = VERDICT_DIFFERS;
        return;
    }
    // A cold start (the main program missing, or of another size) skips the
    // check: on a first start it would only pay a failed open for every file.
    IndexEntry main;
    WidePath path;
    uint64_t size = 0;
    recordAndPath(check, 0, &main, path);
    if (!hasPlainFolders(path)) return;
    OsFile probe = osOpenFileForReading(path, &size);
    if (probe == OS_INVALID_FILE) return;
    osCloseFile(probe);
    if (size != main.size) return;
    // Nothing is read through a folder that is a link: such a file differs,
    // and the unpacking refuses to write it.
    IndexEntry record;
    for (uint32_t i = 0; i < check->index.entryCount; i++) {
        recordAndPath(check, i, &record, path);
        if (!hasPlainFolders(path)) check->verdicts[i] = VERDICT_DIFFERS;
    }
    check->next = 0;
    if (threads > INDEX_CHECK_MAX_THREADS) threads = INDEX_CHECK_MAX_THREADS;
    if (threads > check->index.entryCount) threads = check->index.entryCount;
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
    free(check->offsets);
    free(check->verdicts);
    check->offsets = nullptr;
    check->verdicts = nullptr;
}
