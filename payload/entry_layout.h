// An entry of the payload stream: its name as UTF-16LE units ended by a 0
// unit, then these fixed fields, then the data. The launcher's unpacking and
// the packer's reader both decode them here.
#pragma once
#include <cstdint>

#include "little_endian.h"

constexpr unsigned ENTRY_NAME_UNIT_SIZE = 2;
constexpr unsigned ENTRY_FIELDS_SIZE = 12;  // u64 size, u32 stored crc

inline char16_t decodeNameUnit(const uint8_t* bytes) { return (char16_t)loadLittleEndian(bytes, 2); }

inline void decodeEntryFields(const uint8_t* fields, uint64_t* size, uint32_t* storedCrc) {
    *size = loadLittleEndian(fields, 8);
    *storedCrc = (uint32_t)loadLittleEndian(fields + 8, 4);
}
