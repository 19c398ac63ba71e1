// Helpers that build payload bytes for tests, including payloads no writer of
// ours would make (a stored crc of 0, names that leave the unpack directory).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "../../payload/crc.h"
#include "../../packer/pack/payload_reader.h"
#include "../../packer/pack/payload_writer.h"

namespace testbytes {

inline void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)((value >> (8 * i)) & 0xFF);
}

inline uint32_t crcOf(const std::string& data) {
    return (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
}

// One entry with exactly the given stored crc.
inline std::string rawEntry(const std::u16string& name, const std::string& data, uint32_t storedCrc) {
    std::string out;
    for (char16_t unit : name) appendLittleEndian(out, unit, 2);
    appendLittleEndian(out, 0, 2);
    appendLittleEndian(out, data.size(), 8);
    appendLittleEndian(out, storedCrc, 4);
    return out + data;
}

inline std::string entry(const std::u16string& name, const std::string& data) {
    return rawEntry(name, data, crcAsStored(crcOf(data)));
}

// A prefix followed by the four bytes that give it the wanted CRC-32 (they bring
// the register to ~wanted; found by running the table-driven update backwards).
inline std::string withCrc(const std::string& prefix, uint32_t wanted) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t before = ~crcOf(prefix);  // the register after the prefix
    uint32_t reg = ~wanted;            // the register whose complement is wanted
    for (int step = 0; step < 4; step++) {
        uint32_t index = 0;
        while ((table[index] >> 24) != (reg >> 24)) index++;
        reg = ((reg ^ table[index]) << 8) | index;
    }
    std::string out = prefix;
    appendLittleEndian(out, reg ^ before, 4);
    return out;
}

inline std::string withCrcZero(const std::string& prefix) { return withCrc(prefix, 0); }
// prefix and four bytes that give it the CRC-32 of other.
inline std::string withCrcOf(const std::string& other, const std::string& prefix) {
    return withCrc(prefix, crcOf(other));
}

inline const std::string endMarker() { return std::string(2, '\0'); }

// The whole resource around a payload stream.
inline std::string resourceFor(const std::string& stream, int level = 3) {
    return quorlin::wrapPayloadResource(quorlin::compressFrame(stream, level, 27));
}

// Deterministic bytes that compress poorly, so refills happen where expected.
inline std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = (char)(seed >> 24);
    }
    return out;
}

// A payload as `quorlin-pack build` makes it (content checksum on) and the
// entry index bound to it.
struct Indexed {
    std::string payload, index;
};
inline Indexed packWithIndex(const std::vector<quorlin::PackEntry>& entries) {
    quorlin::PackOptions options;
    options.level = 3;
    options.contentChecksum = true;
    std::vector<quorlin::EntryInfo> written;
    Indexed packed;
    packed.payload = quorlin::writePayload(entries, options, &written);
    packed.index = quorlin::encodeEntryIndex(packed.payload, written);
    return packed;
}

}  // namespace testbytes
