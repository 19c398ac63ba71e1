// The CRC-32 of the payload's entries (the polynomial of zip and gzip), one
// function for every reader and writer of the format.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 to begin) over `size` bytes, of any length.
uint32_t crcOfBytes(uint32_t crc, const void* data, size_t size);

// A CRC-32 as the payload stores it: 0 is stored as 1, so that no entry's
// CRC-32 reads as "none". Every comparison of a CRC-32 with a stored one
// passes both through this (a stored 0 from another writer counts as 1).
inline uint32_t crcAsStored(uint32_t crc) { return crc == 0 ? 1 : crc; }

// The CRC-32 of two pieces one after the other, from each piece's own CRC-32
// and the second's length.
uint32_t crcOfJoined(uint32_t first, uint32_t second, uint64_t secondLength);
