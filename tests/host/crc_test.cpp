// The payload's CRC-32 against zlib's, an independent implementation: the
// fast one takes other paths by length and alignment, and joins long pieces
// in steps.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "../../payload/crc.h"

namespace {

uint32_t zlibCrc(uint32_t crc, const uint8_t* data, size_t size) { return (uint32_t)crc32_z(crc, data, size); }

TEST(Crc, MatchesZlibAtEveryLengthAndAlignment) {
    std::vector<uint8_t> bytes(70000);
    std::mt19937 random(7);
    for (uint8_t& byte : bytes) byte = (uint8_t)random();
    for (size_t offset : {0, 1, 3, 15, 31, 63}) {
        for (size_t size : {0, 1, 7, 15, 16, 31, 32, 63, 64, 65, 127, 255, 256, 257, 1023, 4096, 65536}) {
            const uint8_t* data = bytes.data() + offset;
            EXPECT_EQ(crcOfBytes(0, data, size), zlibCrc(0, data, size)) << offset << "+" << size;
            EXPECT_EQ(crcOfBytes(0x12345678, data, size), zlibCrc(0x12345678, data, size)) << offset << "+" << size;
        }
    }
}

TEST(Crc, JoinedPiecesEqualTheWhole) {
    std::vector<uint8_t> bytes(1 << 20);
    std::mt19937 random(8);
    for (uint8_t& byte : bytes) byte = (uint8_t)random();
    for (size_t cut : {0, 1, 4095, 4096, 4097, (1 << 20) - 1, 1 << 20}) {
        uint32_t first = crcOfBytes(0, bytes.data(), cut);
        uint32_t second = crcOfBytes(0, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(crcOfJoined(first, second, bytes.size() - cut), zlibCrc(0, bytes.data(), bytes.size())) << cut;
    }
    // A second piece longer than 2 GiB (zlib takes a 32-bit length on
    // Windows): zeros, whose CRC-32 is continued here a block at a time.
    const uint64_t longLength = (5ull << 29) + 3;  // 2.5 GiB and 3 bytes
    std::vector<uint8_t> zeros(1 << 24, 0);
    uint32_t head = crcOfBytes(0, bytes.data(), 1000), whole = head, zerosAlone = 0;
    for (uint64_t done = 0; done < longLength;) {
        size_t step = (size_t)std::min<uint64_t>(zeros.size(), longLength - done);
        whole = crcOfBytes(whole, zeros.data(), step);
        zerosAlone = crcOfBytes(zerosAlone, zeros.data(), step);
        done += step;
    }
    EXPECT_EQ(crcOfJoined(head, zerosAlone, longLength), whole);
}

}  // namespace
