// Which entries are executable programs on Unix: a record carried beside the
// entry index (RT_RCDATA 34 on Windows, which its launcher leaves unread; an
// item of the same identifier in a Linux executable). Little-endian:
//   "QZXB"; u32 entry count; one bit per entry in payload order, the low bit
//   of the first byte for the first entry, padded with zero bits to a byte.
// A record whose count is not the index's, or whose length is not exactly
// that, is ignored: then only the main program is made executable.
#pragma once
#include <cstdint>

constexpr uint8_t EXECUTABLE_BITS_MAGIC[4] = {'Q', 'Z', 'X', 'B'};
constexpr uint64_t EXECUTABLE_BITS_HEADER_SIZE = 8;

struct ExecutableBits {
    const uint8_t* bits;
    uint32_t entryCount;
};

// True, with *record filled, when the bytes are a well-formed record.
bool parseExecutableBits(const uint8_t* data, uint64_t length, ExecutableBits* record);
bool isExecutableEntry(const ExecutableBits* record, uint32_t entry);
// The record's size for a count of entries, and its header (the caller sets
// the bits after it, all zero to begin with).
uint64_t executableBitsSize(uint32_t entryCount);
void writeExecutableBitsHeader(uint8_t* out, uint32_t entryCount);
