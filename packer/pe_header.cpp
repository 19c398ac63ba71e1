/*
 * Reads and writes two optional header fields in place, finding them through optionalHeader, which
 * throws for an image too short to hold them. The checksum covers the subsystem bytes, so
 * updatePeChecksum must run after setPeSubsystem and any other change to the image.
 */
#include "pe_header.h"

#include "pe_resources.h"

namespace quorlin {

// The optional header follows the 4-byte signature and the 20-byte file
// header; the checksum and the subsystem sit at the same offsets in PE32
// and PE32+.
static size_t optionalHeader(const std::string& image) {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') throw PackError("the launcher is not a PE image");
    size_t at = get32(image, 0x3C) + 24;
    // 0x46 reaches just past the two subsystem bytes at 0x44, the furthest field used here, so the
    // callers index without checks of their own.
    if (at + 0x46 > image.size()) throw PackError("the launcher's PE header lies outside the file");
    return at;
}
constexpr size_t CHECKSUM_AT = 0x40, SUBSYSTEM_AT = 0x44;

uint16_t peSubsystem(const std::string& image) { return get16(image, optionalHeader(image) + SUBSYSTEM_AT); }

void setPeSubsystem(std::string& image, uint16_t subsystem) {
    size_t at = optionalHeader(image) + SUBSYSTEM_AT;
    image[at] = (char)(subsystem & 0xFF);
    image[at + 1] = (char)(subsystem >> 8);
}

uint32_t peChecksum(const std::string& image) { return get32(image, optionalHeader(image) + CHECKSUM_AT); }

uint32_t computePeChecksum(const std::string& image) {
    size_t skip = optionalHeader(image) + CHECKSUM_AT;
    uint64_t sum = 0;
    auto byteAt = [&](size_t at) -> uint32_t {
        // An odd-sized file gets a zero high byte for its last word.
        return at >= image.size() || (at >= skip && at < skip + 4) ? 0 : (uint8_t)image[at];
    };
    for (size_t at = 0; at < image.size(); at += 2) {
        sum += byteAt(at) | byteAt(at + 1) << 8;
        // 0xFFFF + 2 = 0x10001 folds to 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + image.size());
}

void updatePeChecksum(std::string& image) {
    uint32_t checksum = computePeChecksum(image);
    size_t at = optionalHeader(image) + CHECKSUM_AT;
    for (int i = 0; i < 4; i++) image[at + i] = (char)(checksum >> (8 * i));
}

}  // namespace quorlin
