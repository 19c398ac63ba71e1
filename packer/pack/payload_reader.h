// Reads a payload back, for the packer's list, extract and verify commands:
// checks the resource layout, then walks the entries of the payload stream.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "../../payload/entry_index.h"
#include "../pe/pe_resources.h"
#include "payload_writer.h"

namespace quorlin {

// Calls onEntry for every entry, then onData with the entry's data in pieces
// (onData may be empty to skip the data quickly). Throws PackError for a bad
// header, trailer or frame, a frame window above what the launcher accepts,
// and a stream that ends before its end marker.
void readPayload(std::string_view resource, const std::function<void(const EntryInfo&)>& onEntry,
                 const std::function<void(std::string_view)>& onData);

// A whole file's bytes, read in one call; `what` names the file in errors
// ("the icon x.ico is a folder").
std::string readWholeFile(const std::filesystem::path& file, const char* what);

// The PE resources of an executable's bytes; an error names the file.
std::vector<Resource> readResourcesOf(const std::string& bytes, const std::filesystem::path& file);

// The payload inside a file: an executable's RT_RCDATA 27, or a payload file.
std::string loadPayload(const std::filesystem::path& file);

// A payload with the entry index beside it, when the file carries one (only
// an executable can: RT_RCDATA 29).
struct Package {
    std::string payload;
    std::optional<std::string> entryIndex;
};
Package loadPackage(const std::filesystem::path& file);
// The same from the file's bytes, read once by a caller that needs them too.
Package packageOf(const std::string& bytes, const std::filesystem::path& file);

// The entry index for a payload written with its content checksum; throws
// PackError when the payload has none.
std::string encodeEntryIndex(std::string_view payload, const std::vector<EntryInfo>& entries);
// The same from the payload's length and content checksum, for a payload
// that went to disk as it was made.
std::string encodeEntryIndex(const PayloadBinding& binding, const std::vector<EntryInfo>& entries);
// The entries of an index that is well formed and bound to this payload;
// otherwise throws PackError saying why the launcher would ignore it.
std::vector<EntryInfo> readEntryIndex(std::string_view index, std::string_view payload);

}  // namespace quorlin
