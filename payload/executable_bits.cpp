/*
 * Checks and reads a bitmap of one flag per entry and writes its header; a parsed record points
 * into the caller's bytes, which must outlive it.
 */
#include "executable_bits.h"

#include <cstring>

#include "little_endian.h"

// Widening before adding 7 keeps a count near 2^32 from wrapping; 9 entries take 8 + 2 bytes.
uint64_t executableBitsSize(uint32_t entryCount) { return EXECUTABLE_BITS_HEADER_SIZE + ((uint64_t)entryCount + 7) / 8; }

bool parseExecutableBits(const uint8_t* data, uint64_t length, ExecutableBits* record) {
    if (data == nullptr || length < EXECUTABLE_BITS_HEADER_SIZE) return false;
    if (memcmp(data, EXECUTABLE_BITS_MAGIC, sizeof EXECUTABLE_BITS_MAGIC) != 0) return false;
    uint32_t count = (uint32_t)loadLittleEndian(data + 4, 4);
    if (length != executableBitsSize(count)) return false;
    record->bits = data + EXECUTABLE_BITS_HEADER_SIZE;
    record->entryCount = count;
    return true;
}

bool isExecutableEntry(const ExecutableBits* record, uint32_t entry) {
    // An entry beyond the count reads no byte; entry 10 is bit 2 of byte 1.
    return entry < record->entryCount && (record->bits[entry / 8] >> (entry % 8) & 1) != 0;
}

void writeExecutableBitsHeader(uint8_t* out, uint32_t entryCount) {
    memcpy(out, EXECUTABLE_BITS_MAGIC, sizeof EXECUTABLE_BITS_MAGIC);
    storeLittleEndian(out + 4, entryCount, 4);
}
