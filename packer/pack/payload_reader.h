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

// A whole file's bytes for reading, mapped into memory where the system can
// map it, so that only the pages a command looks at are read from the disk
// (list and info of a large executable read its headers and its entry
// index, not its payload); else read whole. The file must not shrink while
// it is mapped.
class FileBytes {
public:
    FileBytes(const std::filesystem::path& file, const char* what);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::string_view view() const { return view_; }

private:
    std::string read_;
    const char* mapped_ = nullptr;
    std::string_view view_;
};

// What a file carries, read in place from its bytes, which must outlive it:
// the payload, the entry index beside it when there is one (only an
// executable can carry one: RT_RCDATA 29), and an executable's resources,
// read once for everything else a command looks up. A Linux executable's
// carried items stand as RT_RCDATA resources of the same identifiers.
struct Package {
    bool executable = false;  // else a payload file
    bool elf = false;  // a Linux (ELF) executable, else a Windows one
    std::string_view payload;
    std::optional<std::string_view> entryIndex;
    std::vector<ResourceView> resources;
};
// Throws PackError, naming the file, when the bytes are neither a payload
// nor an executable carrying one.
Package packageOf(std::string_view bytes, const std::filesystem::path& file);

// A copy of the payload inside a file: an executable's RT_RCDATA 27, or a
// payload file.
std::string loadPayload(const std::filesystem::path& file);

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
