#include "executable_files.h"

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/entry_index.h"
#include "../payload/executable_bits.h"
#include "own_resource.h"

// A file that cannot be marked is left to fail where it is run: the main
// program's start then reports the system's reason. Where the main program
// cannot be marked (always on Windows) the record is not read at all.
bool restoreExecutableBits(ExecutableMarking* m, const char16_t* unpackDirectory, const char16_t* childProgram) {
    if (!osMarkExecutable(childProgram)) return true;
    uint64_t recordLength = 0, indexLength = 0;
    const uint8_t* recordBytes = findOwnResource(EXECUTABLE_BITS_RESOURCE_ID, &recordLength);
    const uint8_t* indexBytes = findOwnResource(ENTRY_INDEX_RESOURCE_ID, &indexLength);
    ExecutableBits record;
    EntryIndex index;
    if (!parseExecutableBits(recordBytes, recordLength, &record) ||
        parseEntryIndex(indexBytes, indexLength, &index) != ENTRY_INDEX_OK || index.entryCount != record.entryCount) {
        return true;
    }
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    for (uint32_t i = 0; readIndexEntry(&index, &offset, &m->entry); i++) {
        if (i == 0 || !isExecutableEntry(&record, i)) continue;  // the main program is marked already
        if (!joinPath(m->path, unpackDirectory, m->entry.name)) return false;
        osMarkExecutable(m->path);
    }
    return true;
}
