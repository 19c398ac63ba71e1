// The entry index: every payload entry's name, size and stored crc, in
// payload order, carried beside the payload (RT_RCDATA 29) so that a start
// can check the files on disk without decoding the frame. The layout is
// described in payload_format.h.
//
// These are plain functions over caller memory: they return an error and
// leave the reporting to the caller (the launcher ignores a bad index, the
// packer throws).
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload_format.h"

constexpr uint8_t ENTRY_INDEX_MAGIC[4] = {'Q', 'Z', 'I', 'X'};
constexpr uint32_t ENTRY_INDEX_VERSION = 1;
// magic, version, payload length, content checksum, entry count
constexpr uint64_t ENTRY_INDEX_HEADER_SIZE = 4 + 4 + 8 + 4 + 4;
constexpr uint64_t ENTRY_INDEX_CHECKSUM_SIZE = 4;
// name length, size, stored crc: the fixed part of an entry record
constexpr uint64_t ENTRY_INDEX_RECORD_FIXED_SIZE = 2 + 8 + 4;

enum EntryIndexError {
    ENTRY_INDEX_OK = 0,
    ENTRY_INDEX_TRUNCATED,      // shorter than its header and checksum
    ENTRY_INDEX_BAD_MAGIC,
    ENTRY_INDEX_BAD_VERSION,
    ENTRY_INDEX_BAD_CHECKSUM,   // the CRC-32 over the index does not match
    ENTRY_INDEX_BAD_RECORD,     // a record runs past the end, or bytes follow the last
    ENTRY_INDEX_BAD_NAME,       // empty, too long, holds a 0 unit, or fails isUnpackableName
};

// A checked index: a view of the resource bytes and its header values.
struct EntryIndex {
    const uint8_t* data;
    uint64_t length;
    uint64_t payloadLength;    // the payload resource's length it was made for
    uint32_t contentChecksum;  // that payload's frame content checksum
    uint32_t entryCount;
};

// One record, its name copied out and NUL-terminated.
struct IndexEntry {
    char16_t name[PAYLOAD_NAME_CAPACITY];
    uint16_t nameLength;  // units, terminator excluded (1 to 1,023)
    uint64_t size;
    uint32_t storedCrc;
};

// Checks every field of the index: magic, version, checksum, every record
// and every name, and that the records fill the index exactly. On success
// fills *index and returns ENTRY_INDEX_OK; otherwise *index is untouched.
EntryIndexError parseEntryIndex(const uint8_t* data, uint64_t length, EntryIndex* index);

// The record at *offset of a checked index; *offset then points at the next
// one. The first record is at ENTRY_INDEX_HEADER_SIZE. Returns false past the
// last record.
bool readIndexEntry(const EntryIndex* index, uint64_t* offset, IndexEntry* entry);

// What binds an index to a payload: the payload resource's length and the
// frame's content checksum (the four bytes before the trailer). Reads only
// the payload's first 8 bytes and its last 16; false when the payload has no
// valid header or trailer, or its frame carries no content checksum.
struct PayloadBinding {
    uint64_t payloadLength;
    uint32_t contentChecksum;
};
bool readPayloadBinding(const uint8_t* payload, uint64_t length, PayloadBinding* binding);
bool isEntryIndexBound(const EntryIndex* index, const uint8_t* payload, uint64_t payloadLength);

// Encoding, for the packer. The caller sizes the output with
// entryIndexEncodedSize, then writes the header, each record and the
// checksum in turn; every write returns the offset after it.
uint64_t entryIndexEncodedSize(uint64_t totalNameUnits, uint32_t entryCount);
uint64_t writeEntryIndexHeader(uint8_t* out, const PayloadBinding* binding, uint32_t entryCount);
uint64_t writeIndexEntry(uint8_t* out, uint64_t offset, const char16_t* name, uint16_t nameLength, uint64_t size,
                         uint32_t storedCrc);
uint64_t finishEntryIndex(uint8_t* out, uint64_t offset);
