#include "pe_header.h"

#include "pe_resources.h"

namespace quorlin {

// The optional header follows the 4-byte signature and the 20-byte file
// header; the checksum and the subsystem sit at the same offsets in PE32
// and PE32+.
static size_t optionalHeader(std::string_view image) {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') throw PackError("the launcher is not a PE image");
    size_t at = get32(image, 0x3C) + 24;
    if (at + 0x46 > image.size()) throw PackError("the launcher's PE header lies outside the file");
    return at;
}
constexpr size_t CHECKSUM_AT = 0x40, SUBSYSTEM_AT = 0x44;

uint16_t peSubsystem(std::string_view image) { return get16(image, optionalHeader(image) + SUBSYSTEM_AT); }

void setPeSubsystem(std::string& image, uint16_t subsystem) {
    size_t at = optionalHeader(image) + SUBSYSTEM_AT;
    image[at] = (char)(subsystem & 0xFF);
    image[at + 1] = (char)(subsystem >> 8);
}

uint32_t peChecksum(std::string_view image) { return get32(image, optionalHeader(image) + CHECKSUM_AT); }

size_t peChecksumAt(std::string_view image) { return optionalHeader(image) + CHECKSUM_AT; }

// A byte at an odd offset is the high half of its 16-bit word. Whole 32-bit
// words from an even offset add the same modulo 0xFFFF (2^16 is 1 there), and
// the sum is 0 only when every byte is: the folded result is the same.
void PeChecksumSum::add(const char* data, size_t size, uint64_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    if (at % 2 == 1 && size > 0) sum_ += (uint32_t)bytes[i++] << 8;
    for (; i + 4 <= size; i += 4) {
        sum_ += (uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 | (uint32_t)bytes[i + 2] << 16 |
                (uint32_t)bytes[i + 3] << 24;
    }
    for (; i < size; i++) sum_ += (uint32_t)bytes[i] << (8 * ((at + i) % 2));
}

uint32_t PeChecksumSum::finish(uint64_t imageSize) const {
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + imageSize);
}

uint32_t computePeChecksum(const std::string& image) {
    size_t skip = peChecksumAt(image);
    PeChecksumSum sum;
    sum.add(image.data(), skip, 0);
    if (skip + 4 < image.size()) sum.add(image.data() + skip + 4, image.size() - skip - 4, skip + 4);
    return sum.finish(image.size());
}

void updatePeChecksum(std::string& image) {
    uint32_t checksum = computePeChecksum(image);
    size_t at = optionalHeader(image) + CHECKSUM_AT;
    for (int i = 0; i < 4; i++) image[at + i] = (char)(checksum >> (8 * i));
}

}  // namespace quorlin
