// Little-endian fields of the payload, its trailer and the entry index.
#pragma once
#include <cstdint>

inline uint64_t loadLittleEndian(const uint8_t* bytes, unsigned count) {
    uint64_t value = 0;
    for (unsigned i = count; i > 0; i--) value = (value << 8) | bytes[i - 1];
    return value;
}

inline void storeLittleEndian(uint8_t* bytes, uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; i++) bytes[i] = (uint8_t)(value >> (8 * i));
}
