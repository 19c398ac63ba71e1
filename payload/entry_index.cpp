/*
 * Reads and writes the entry index, and ties it to a payload by the payload's length and content
 * checksum. parseEntryIndex checks the bytes and fills an EntryIndex that points into them, so
 * they must stay in place as long as it is used; readIndexEntry then steps through the records
 * with an offset the caller keeps. Writing runs header, records, checksum, with each returned
 * offset passed to the next call. Reader and writer have to agree on field order and widths.
 */
#include "entry_index.h"

#include <cstring>

#include "crc.h"
#include "entry_name.h"
#include "little_endian.h"

// parseEntryIndex refuses lengths above 0xFFFFFFFF before it calls this, so its length survives
// the cast even where size_t has 32 bits.
static uint32_t crcOfIndex(const uint8_t* data, uint64_t length) { return crcOfBytes(0, data, (size_t)length); }

// A record's name, size and crc; false when it does not fit before `end`
// or its name is not one the launcher would write.
static EntryIndexError decodeRecord(const uint8_t* data, uint64_t end, uint64_t* offset, IndexEntry* entry) {
    // *offset moves only on success, though entry may be partly filled on failure. Callers pass an
    // offset no greater than end, or end - at would wrap.
    uint64_t at = *offset;
    if (end - at < 2) return ENTRY_INDEX_BAD_RECORD;
    uint16_t units = (uint16_t)loadLittleEndian(data + at, 2);
    at += 2;
    if (units == 0 || units >= PAYLOAD_NAME_CAPACITY) return ENTRY_INDEX_BAD_NAME;
    // One check covers the name and the 12 bytes of size and crc behind it: 5 units need 22 bytes.
    if ((end - at) < 2ull * units + 12) return ENTRY_INDEX_BAD_RECORD;
    for (uint16_t i = 0; i < units; i++) {
        entry->name[i] = (char16_t)loadLittleEndian(data + at + 2ull * i, 2);
        // A 0 inside the name would end it early for code that reads up to the terminator, and
        // nameLength would no longer agree.
        if (entry->name[i] == 0) return ENTRY_INDEX_BAD_NAME;
    }
    entry->name[units] = 0;
    at += 2ull * units;
    entry->nameLength = units;
    entry->size = loadLittleEndian(data + at, 8);
    entry->storedCrc = (uint32_t)loadLittleEndian(data + at + 8, 4);
    *offset = at + 12;
    return ENTRY_INDEX_OK;
}

// The structure is checked before the checksum, so that a fuzzer reaches the
// record parsing without first forging a CRC-32.
EntryIndexError parseEntryIndex(const uint8_t* data, uint64_t length, EntryIndex* index) {
    // The minimum keeps the header reads in bounds and the subtraction for end from wrapping.
    if (data == nullptr || length < ENTRY_INDEX_HEADER_SIZE + ENTRY_INDEX_CHECKSUM_SIZE) return ENTRY_INDEX_TRUNCATED;
    if (length > 0xFFFFFFFFu) return ENTRY_INDEX_BAD_RECORD;
    if (memcmp(data, ENTRY_INDEX_MAGIC, sizeof ENTRY_INDEX_MAGIC) != 0) return ENTRY_INDEX_BAD_MAGIC;
    if (loadLittleEndian(data + 4, 4) != ENTRY_INDEX_VERSION) return ENTRY_INDEX_BAD_VERSION;
    uint32_t count = (uint32_t)loadLittleEndian(data + 20, 4);
    uint64_t end = length - ENTRY_INDEX_CHECKSUM_SIZE;
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    IndexEntry entry;
    // count comes from the data, but a record takes at least 16 bytes, so a count that is too
    // large runs out of bytes and ends in an error.
    for (uint32_t i = 0; i < count; i++) {
        EntryIndexError error = decodeRecord(data, end, &offset, &entry);
        if (error != ENTRY_INDEX_OK) return error;
        // readIndexEntry does not repeat this test, so it must be given an index that passed here.
        if (!isUnpackableName(entry.name)) return ENTRY_INDEX_BAD_NAME;
    }
    if (offset != end) return ENTRY_INDEX_BAD_RECORD;
    // The sum covers the header as well as the records, everything before the checksum itself.
    if (crcOfIndex(data, end) != (uint32_t)loadLittleEndian(data + end, 4)) return ENTRY_INDEX_BAD_CHECKSUM;
    index->data = data;
    index->length = length;
    index->payloadLength = loadLittleEndian(data + 8, 8);
    index->contentChecksum = (uint32_t)loadLittleEndian(data + 16, 4);
    index->entryCount = count;
    return ENTRY_INDEX_OK;
}

bool readIndexEntry(const EntryIndex* index, uint64_t* offset, IndexEntry* entry) {
    uint64_t end = index->length - ENTRY_INDEX_CHECKSUM_SIZE;
    if (*offset < ENTRY_INDEX_HEADER_SIZE || *offset >= end) return false;
    return decodeRecord(index->data, end, offset, entry) == ENTRY_INDEX_OK;
}

// The frame starts after the 3-byte header with the zstd magic number; the
// byte after it is the frame header descriptor, whose bit 2 says whether a
// 4-byte content checksum ends the frame.
bool readPayloadBinding(const uint8_t* payload, uint64_t length, PayloadBinding* binding) {
    static const uint8_t frameMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
    // Room for header, magic, descriptor, content checksum and trailer, so the reads below stay
    // inside the payload and do not overlap.
    const uint64_t smallest = sizeof PAYLOAD_HEADER + sizeof frameMagic + 1 + 4 + PAYLOAD_TRAILER_SIZE;
    if (payload == nullptr || length < smallest) return false;
    if (memcmp(payload, PAYLOAD_HEADER, sizeof PAYLOAD_HEADER) != 0) return false;
    if (memcmp(payload + sizeof PAYLOAD_HEADER, frameMagic, sizeof frameMagic) != 0) return false;
    uint8_t descriptor = payload[sizeof PAYLOAD_HEADER + sizeof frameMagic];
    // Without that bit the four bytes before the trailer would be frame data, not a checksum.
    if ((descriptor & 0x04) == 0) return false;
    const uint8_t* trailer = payload + length - PAYLOAD_TRAILER_SIZE;
    // The trailer repeats the length less 8: a payload of 1,000 bytes must say 992.
    if (loadLittleEndian(trailer, 4) != 0 || loadLittleEndian(trailer + 4, 8) != length - 8) return false;
    binding->payloadLength = length;
    binding->contentChecksum = (uint32_t)loadLittleEndian(trailer - 4, 4);
    return true;
}

bool isEntryIndexBound(const EntryIndex* index, const uint8_t* payload, uint64_t payloadLength) {
    PayloadBinding binding;
    // binding is filled only on success; the && keeps it from being read otherwise.
    return readPayloadBinding(payload, payloadLength, &binding) && binding.payloadLength == index->payloadLength &&
           binding.contentChecksum == index->contentChecksum;
}

uint64_t entryIndexEncodedSize(uint64_t totalNameUnits, uint32_t entryCount) {
    // Two names of 10 units together take 24 + 28 + 20 + 4 = 76 bytes. The cast makes the product
    // 64 bits wide.
    return ENTRY_INDEX_HEADER_SIZE + (uint64_t)entryCount * ENTRY_INDEX_RECORD_FIXED_SIZE + 2 * totalNameUnits +
           ENTRY_INDEX_CHECKSUM_SIZE;
}

// entryCount must equal the number of records that follow, or parseEntryIndex answers
// ENTRY_INDEX_BAD_RECORD.
uint64_t writeEntryIndexHeader(uint8_t* out, const PayloadBinding* binding, uint32_t entryCount) {
    memcpy(out, ENTRY_INDEX_MAGIC, sizeof ENTRY_INDEX_MAGIC);
    storeLittleEndian(out + 4, ENTRY_INDEX_VERSION, 4);
    storeLittleEndian(out + 8, binding->payloadLength, 8);
    storeLittleEndian(out + 16, binding->contentChecksum, 4);
    storeLittleEndian(out + 20, entryCount, 4);
    return ENTRY_INDEX_HEADER_SIZE;
}

// Checks nothing: a name that is empty, too long or holds a 0 unit is written as given and refused
// when parsed. No terminator is stored, so 5 units make a record of 2 + 10 + 12 = 24 bytes.
uint64_t writeIndexEntry(uint8_t* out, uint64_t offset, const char16_t* name, uint16_t nameLength, uint64_t size,
                         uint32_t storedCrc) {
    storeLittleEndian(out + offset, nameLength, 2);
    offset += 2;
    for (uint16_t i = 0; i < nameLength; i++, offset += 2) storeLittleEndian(out + offset, name[i], 2);
    storeLittleEndian(out + offset, size, 8);
    storeLittleEndian(out + offset + 8, storedCrc, 4);
    return offset + 12;
}

// Must come last, as a later change to any byte before offset would break the sum.
uint64_t finishEntryIndex(uint8_t* out, uint64_t offset) {
    storeLittleEndian(out + offset, crcOfIndex(out, offset), 4);
    return offset + 4;
}
