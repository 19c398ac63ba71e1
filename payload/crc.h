// The CRC-32 of the payload's entries (the polynomial of zip and gzip), one
// function for every reader and writer of the format.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 to begin) over `size` bytes, of any length.
uint32_t crcOfBytes(uint32_t crc, const void* data, size_t size);

// The CRC-32 of two pieces one after the other, from each piece's own CRC-32
// and the second's length.
uint32_t crcOfJoined(uint32_t first, uint32_t second, uint64_t secondLength);
