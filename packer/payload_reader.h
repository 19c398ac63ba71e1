// Reads a payload back, for the packer's list, extract and verify commands:
// checks the resource layout, then walks the entries of the payload stream.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "payload_writer.h"

namespace quorlin {

struct EntryInfo {
    std::u16string name;
    uint64_t size;
    uint32_t storedCrc;
};

// Calls onEntry for every entry, then onData with the entry's data in pieces
// (onData may be empty to skip the data quickly). Throws PackError for a bad
// header, trailer or frame, a frame window above what the launcher accepts,
// and a stream that ends before its end marker.
void readPayload(std::string_view resource, const std::function<void(const EntryInfo&)>& onEntry,
                 const std::function<void(std::string_view)>& onData);

// The payload inside a file: an executable's RT_RCDATA 27, or a payload file.
std::string loadPayload(const std::filesystem::path& file);

}  // namespace quorlin
