#include "crc.h"

#include <libdeflate.h>
#include <zlib.h>

// libdeflate's CRC-32 uses the processor's carry-less multiply where it has
// one, several times zlib's speed: the warm check reads and sums every byte
// of the application. zlib joins two pieces' CRCs.
uint32_t crcOfBytes(uint32_t crc, const void* data, size_t size) { return libdeflate_crc32(crc, data, size); }

// zlib takes the length as a long, 32 bits on Windows: a longer second piece
// is passed over in steps, joining a piece of zeros' CRC (0) first.
uint32_t crcOfJoined(uint32_t first, uint32_t second, uint64_t secondLength) {
    constexpr uint64_t STEP = 1u << 30;
    for (; secondLength > STEP; secondLength -= STEP) first = (uint32_t)crc32_combine(first, 0, (z_off_t)STEP);
    return (uint32_t)crc32_combine(first, second, (z_off_t)secondLength);
}
