// An entry of the payload stream: its name as UTF-16LE units ended by a 0
// unit, then these fixed fields, then the data; an empty name ends the
// stream. Encoded only here (the packer's writers) and decoded only here
// (payload_stream's readEntryName and readEntryFields, which the launcher's
// unpacking and the packer's reader both use).
#pragma once
#include <cstddef>
#include <cstdint>

#include "little_endian.h"

constexpr unsigned ENTRY_NAME_UNIT_SIZE = 2;
constexpr unsigned ENTRY_FIELDS_SIZE = 12;  // u64 size, u32 stored crc
constexpr unsigned ENTRY_END_MARKER_SIZE = ENTRY_NAME_UNIT_SIZE;  // the empty name: its 0 unit alone

// The bytes of the header of an entry whose name has nameUnits units.
constexpr size_t entryHeaderSize(size_t nameUnits) {
    return (nameUnits + 1) * ENTRY_NAME_UNIT_SIZE + ENTRY_FIELDS_SIZE;
}

// Writes the header into out (entryHeaderSize(nameUnits) bytes): the name
// (no 0 unit among its units), its 0 unit, the size and the CRC-32 as stored
// (crcAsStored). Returns the bytes written.
inline size_t encodeEntryHeader(uint8_t* out, const char16_t* name, size_t nameUnits, uint64_t size,
                                uint32_t storedCrc) {
    for (size_t i = 0; i < nameUnits; i++) storeLittleEndian(out + i * ENTRY_NAME_UNIT_SIZE, name[i], ENTRY_NAME_UNIT_SIZE);
    uint8_t* fields = out + nameUnits * ENTRY_NAME_UNIT_SIZE;
    storeLittleEndian(fields, 0, ENTRY_NAME_UNIT_SIZE);
    fields += ENTRY_NAME_UNIT_SIZE;
    storeLittleEndian(fields, size, 8);
    storeLittleEndian(fields + 8, storedCrc, 4);
    return entryHeaderSize(nameUnits);
}

inline char16_t decodeNameUnit(const uint8_t* bytes) { return (char16_t)loadLittleEndian(bytes, 2); }

inline void decodeEntryFields(const uint8_t* fields, uint64_t* size, uint32_t* storedCrc) {
    *size = loadLittleEndian(fields, 8);
    *storedCrc = (uint32_t)loadLittleEndian(fields + 8, 4);
}
