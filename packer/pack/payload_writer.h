// The payload writer: turns a list of entries into the resource the launcher
// carries (magic "QZ", format byte "Y", one Zstandard frame, trailer).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../payload/payload_format.h"
#include "../text/display_text.h"  // the text helpers every part of the packer uses
#include "../text/pack_error.h"

namespace quorlin {

struct PackEntry {
    std::u16string name;                // relative path, backslash separators
    std::filesystem::path source;       // the file to read, unless data is set
    std::optional<std::string> data;    // in-memory content
};

// An entry as the payload stream and the entry index describe it.
struct EntryInfo {
    std::u16string name;
    uint64_t size;
    uint32_t storedCrc;
};

struct PackProgress {
    uint64_t bytesTotal;  // the files' data
    size_t filesDone, filesTotal;
    // The payload stream (names, sizes and data) taken in by the compressor
    // and compressed, of its whole size: what the work left is measured by.
    uint64_t streamCompressed = 0, streamTotal = 0;
};

// Where the payload goes as it is made.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, size_t size) = 0;
};

struct StringSink : ByteSink {
    std::string bytes;
    void write(const char* data, size_t size) override { bytes.append(data, size); }
};

// What a streamed payload needs for its entry index and the summary.
struct PayloadWritten {
    uint64_t size = 0;                     // the whole resource
    std::optional<uint32_t> contentChecksum;  // the frame's, when it has one
    PackProgress totals{};
};

struct PackOptions {
    int level = 19;
    int threads = 0;               // zstd workers; 0 compresses on the calling thread
    unsigned windowLog = 27;       // never above what the launcher's decoder accepts
    std::function<void(const PackProgress&)> progress;
    // A file up to this size is read once into memory: its CRC-32 and its
    // stored bytes come from that one read. A larger one is read twice and
    // the second read's CRC-32 must match the first.
    uint64_t wholeFileLimit = 64 << 20;
    // A larger file's first read is summed on two threads in blocks of this
    // size, their CRC-32s joined.
    uint64_t crcBlockSize = 64 << 20;
    // For tests: runs after a file's first read, before the check that it
    // did not change while it was packed.
    std::function<void(const PackEntry&)> afterFirstRead;
    // Sees every byte of the payload stream as the compressor takes it.
    std::function<void(const char*, size_t)> onStream;
    bool contentChecksum = false;  // ends the frame with its content checksum, which binds an entry index
};

constexpr size_t MAX_NAME_UNITS = PAYLOAD_NAME_CAPACITY - 1;

// The crc the format stores for data: its CRC-32, except that 0 is stored as 1.
// Refuses what the launcher could not unpack: names over 1,023 units, names
// equal when case is ignored, names Windows would refuse or resolve elsewhere.
// Throws PackError naming the first fault.
void checkEntryNames(const std::vector<PackEntry>& entries);

// An entry's header as the payload stream holds it (payload/entry_layout.h),
// its CRC-32 as stored.
std::string encodedEntryHeader(const std::u16string& name, uint64_t size, uint32_t storedCrc);
// The decompressed payload stream for entries with in-memory data.
std::string encodePayloadStream(const std::vector<PackEntry>& entries);
// One frame for the given content, its window at most 2^windowLog.
std::string compressFrame(const std::string& content, int level, unsigned windowLog, bool contentChecksum = false);
// Header, frame and trailer.
std::string wrapPayloadResource(const std::string& frame);

// Checks the names, then streams every entry into one frame and the resource
// (header, frame, trailer) into out as it is made; when `written` is given,
// it receives every entry as stored. Memory stays within the frame's window,
// the compressor's workers and one file of up to wholeFileLimit bytes,
// whatever the folder's size. Throws PackError.
PayloadWritten writePayload(const std::vector<PackEntry>& entries, const PackOptions& options, ByteSink& out,
                            std::vector<EntryInfo>* written = nullptr);
// The same into memory, for small payloads and tests.
std::string writePayload(const std::vector<PackEntry>& entries, const PackOptions& options,
                         std::vector<EntryInfo>* written = nullptr);

}  // namespace quorlin
