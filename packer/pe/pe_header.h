// Fields of a PE32+ image's optional header that a packed executable sets
// after its resources are placed: the subsystem and the checksum.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlin {

constexpr uint16_t SUBSYSTEM_WINDOWS_GUI = 2;
constexpr uint16_t SUBSYSTEM_WINDOWS_CONSOLE = 3;

uint16_t peSubsystem(std::string_view image);
void setPeSubsystem(std::string& image, uint16_t subsystem);

// The image checksum as the system's tools compute it: the file summed as
// 16-bit words with the carries folded back, the checksum field itself left
// out, plus the file's length.
uint32_t computePeChecksum(const std::string& image);
// The same sum taken piece by piece, each piece at its offset in the file,
// so that a payload written straight to disk is counted as it passes.
class PeChecksumSum {
public:
    void add(const char* data, size_t size, uint64_t at);
    void add(const PeChecksumSum& other) { sum_ += other.sum_; }
    uint32_t finish(uint64_t imageSize) const;

private:
    uint64_t sum_ = 0;  // folded only at the end: 2^62 is far off
};
// The checksum field's offset in the image.
size_t peChecksumAt(std::string_view image);
uint32_t peChecksum(std::string_view image);
void updatePeChecksum(std::string& image);

}  // namespace quorlin
