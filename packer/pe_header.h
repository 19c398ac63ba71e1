// Fields of a PE32+ image's optional header that a packed executable sets
// after its resources are placed: the subsystem and the checksum.
#pragma once
#include <cstdint>
#include <string>

namespace quorlin {

constexpr uint16_t SUBSYSTEM_WINDOWS_GUI = 2;
constexpr uint16_t SUBSYSTEM_WINDOWS_CONSOLE = 3;

uint16_t peSubsystem(const std::string& image);
void setPeSubsystem(std::string& image, uint16_t subsystem);

// The image checksum as the system's tools compute it: the file summed as
// 16-bit words with the carries folded back, the checksum field itself left
// out, plus the file's length.
uint32_t computePeChecksum(const std::string& image);
uint32_t peChecksum(const std::string& image);
void updatePeChecksum(std::string& image);

}  // namespace quorlin
