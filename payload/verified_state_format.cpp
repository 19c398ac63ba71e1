/*
 * Converts the verified state between its byte form and the structs that callers use, and compares
 * file states. A writer fills the header and entries in a buffer it supplies, then seals it with a
 * CRC-32 over all that comes before the trailer. A reader parses the whole buffer first and then
 * fetches entries by index. The functions keep no state of their own, so the order of calls is the
 * caller's to keep.
 */
#include "verified_state_format.h"

#include "crc.h"
#include "little_endian.h"

VerifiedStateResult parseVerifiedState(const uint8_t* data, uint64_t length, VerifiedStateHeader* header) {
    // At least 40 + 4 = 44 bytes, so the fixed header reads below stay inside the buffer.
    if (data == nullptr || length < VERIFIED_STATE_HEADER_SIZE + VERIFIED_STATE_TRAILER_SIZE) {
        return VERIFIED_STATE_TRUNCATED;
    }
    for (size_t i = 0; i < 4; i++) {
        if (data[i] != VERIFIED_STATE_MAGIC[i]) return VERIFIED_STATE_BAD_MAGIC;
    }
    // Tested before length and CRC, so a state with other rules is reported as such and not as
    // damaged.
    if (loadLittleEndian(data + 4, 4) != VERIFIED_STATE_LAYOUT || loadLittleEndian(data + 8, 4) != VERIFIED_STATE_RULES) {
        return VERIFIED_STATE_OTHER_LAYOUT;
    }
    uint32_t count = (uint32_t)loadLittleEndian(data + 12, 4);
    // The count is still unchecked input. The size is computed in 64 bits and must equal the
    // length before anything uses it as an offset: 2 entries need 40 + 2 * 48 + 4 = 140 bytes.
    uint64_t size = verifiedStateSize(count);
    if (length < size) return VERIFIED_STATE_TRUNCATED;
    if (length > size) return VERIFIED_STATE_BAD_LENGTH;
    if (crcOfBytes(0, data, (size_t)(size - VERIFIED_STATE_TRAILER_SIZE)) !=
        (uint32_t)loadLittleEndian(data + size - VERIFIED_STATE_TRAILER_SIZE, 4)) {
        return VERIFIED_STATE_BAD_CRC;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* entry = data + VERIFIED_STATE_HEADER_SIZE + (uint64_t)i * VERIFIED_ENTRY_SIZE;
        if ((loadLittleEndian(entry + 40, 4) & ~(uint64_t)VERIFIED_ENTRY_KNOWN) != 0 || loadLittleEndian(entry + 44, 4) != 0) {
            return VERIFIED_STATE_BAD_ENTRY;
        }
    }
    // Filled in only on success; every earlier return leaves the caller's header untouched.
    header->entryCount = count;
    header->buildId = loadLittleEndian(data + 16, 8);
    header->lastFullCheck = (int64_t)loadLittleEndian(data + 24, 8);
    header->takenAt = (int64_t)loadLittleEndian(data + 32, 8);
    return VERIFIED_STATE_OK;
}

// Does no bounds check: i must be below the parsed entryCount. Entry 2 starts at 40 + 2 * 48 =
// 136.
void readVerifiedEntry(const uint8_t* data, uint32_t i, VerifiedEntry* entry) {
    const uint8_t* at = data + VERIFIED_STATE_HEADER_SIZE + (uint64_t)i * VERIFIED_ENTRY_SIZE;
    OsEntryState& state = entry->state;
    state.size = loadLittleEndian(at, 8);
    state.lastWrite = (int64_t)loadLittleEndian(at + 8, 8);
    state.changed = (int64_t)loadLittleEndian(at + 16, 8);
    state.identity = loadLittleEndian(at + 24, 8);
    state.volume = loadLittleEndian(at + 32, 8);
    state.plainFile = (loadLittleEndian(at + 40, 4) & VERIFIED_ENTRY_KNOWN) != 0;
}

void writeVerifiedStateHeader(uint8_t* data, const VerifiedStateHeader* header) {
    for (size_t i = 0; i < 4; i++) data[i] = VERIFIED_STATE_MAGIC[i];
    storeLittleEndian(data + 4, VERIFIED_STATE_LAYOUT, 4);
    storeLittleEndian(data + 8, VERIFIED_STATE_RULES, 4);
    storeLittleEndian(data + 12, header->entryCount, 4);
    storeLittleEndian(data + 16, header->buildId, 8);
    storeLittleEndian(data + 24, (uint64_t)header->lastFullCheck, 8);
    storeLittleEndian(data + 32, (uint64_t)header->takenAt, 8);
}

void writeVerifiedEntry(uint8_t* data, uint32_t i, const VerifiedEntry* entry) {
    uint8_t* at = data + VERIFIED_STATE_HEADER_SIZE + (uint64_t)i * VERIFIED_ENTRY_SIZE;
    const OsEntryState& state = entry->state;
    storeLittleEndian(at, state.size, 8);
    storeLittleEndian(at + 8, (uint64_t)state.lastWrite, 8);
    storeLittleEndian(at + 16, (uint64_t)state.changed, 8);
    storeLittleEndian(at + 24, state.identity, 8);
    storeLittleEndian(at + 32, state.volume, 8);
    storeLittleEndian(at + 40, state.plainFile ? (uint32_t)VERIFIED_ENTRY_KNOWN : 0u, 4);
    // Must be written even though it carries nothing, as parseVerifiedState rejects a nonzero
    // value here.
    storeLittleEndian(at + 44, 0, 4);
}

// The count must match the header's entryCount, or the trailer lands where the parser does not
// look. With 2 entries the CRC covers bytes 0 to 135 and is stored at 136; a later change to those
// bytes needs a new seal.
void sealVerifiedState(uint8_t* data, uint32_t count) {
    uint64_t size = verifiedStateSize(count);
    uint32_t crc = crcOfBytes(0, data, (size_t)(size - VERIFIED_STATE_TRAILER_SIZE));
    storeLittleEndian(data + size - VERIFIED_STATE_TRAILER_SIZE, crc, 4);
}

bool sameEntryState(const OsEntryState* recorded, const OsEntryState* now) {
    // Times are compared for equality, not order, so a file set back to an older time also
    // differs.
    return now->plainFile && recorded->size == now->size && recorded->lastWrite == now->lastWrite &&
           recorded->changed == now->changed && recorded->identity == now->identity && recorded->volume == now->volume;
}
