/*
 * Finds the payload in a file, decodes it into entries, and writes and reads the entry index that
 * can accompany it. packageOf tells payload files, ELF files and Windows executables apart and
 * describes them all as a Package, so later checks need not care where an item was stored.
 * readPayload checks the header, trailer and frame before a StreamReader decodes, then hands
 * entries and their data to the callbacks in stream order. FileBytes holds a file's bytes, mapped
 * or read, for as long as it lives.
 */
#include "payload_reader.h"

#define ZSTD_STATIC_LINKING_ONLY  // for the frame header
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "../../payload/entry_index.h"
#include "../../payload/little_endian.h"
#include "../../payload/payload_stream.h"
#include "../../payload/payload_format.h"
#include "../../payload/carried_items.h"
#include "../os/system.h"
#include "launcher_image.h"
#include "linux_image.h"

namespace quorlin {

namespace {

// The launcher's payload stream, its failures thrown as PackError.
class StreamReader {
public:
    explicit StreamReader(std::string_view frame) {
        if (!openPayloadStream(&stream_, (const uint8_t*)frame.data(), frame.size())) {
            throw PackError("out of memory creating the decoder");
        }
    }
    // Runs only for a stream that was opened, as a constructor that throws leaves no object to
    // destroy. Copying is ruled out below because two copies would close the same stream.
    ~StreamReader() { closePayloadStream(&stream_); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // The next name, or "" at the end marker.
    std::u16string name() {
        // Tells a name that does not fit the buffer from a stream that failed, since readEntryName
        // returns false for both.
        bool tooLong = false;
        if (!readEntryName(&stream_, name_, PAYLOAD_NAME_CAPACITY, &tooLong)) {
            if (tooLong) throw PackError("a name is longer than 1,023 units");
            fail("a name");
        }
        return name_;
    }
    void fields(EntryInfo* entry) {
        if (!readEntryFields(&stream_, &entry->size, &entry->storedCrc)) fail("an entry header");
    }
    // The next decoded bytes in place, at least one and at most count:
    // an entry's data reaches its reader without a copy.
    std::string_view next(uint64_t count, const char* what) {
        // May return fewer bytes than asked for, so readPayload keeps calling until the entry is
        // complete. It passes each view on at once and does not keep it across calls.
        size_t taken = 0;
        const uint8_t* bytes = nextPayloadBytes(&stream_, count, &taken);
        if (bytes == nullptr) fail(what);
        return std::string_view((const char*)bytes, taken);
    }

private:
    // A decoder error is looked at first: it too shows up as a failed read, and its reason says
    // more than that the stream ended. Being noreturn, it lets the callers go on without a return
    // of their own.
    [[noreturn]] void fail(const char* what) {
        if (stream_.decoderError != 0) {
            throw PackError(std::string("the frame does not decode: ") + ZSTD_getErrorName(stream_.decoderError));
        }
        throw PackError(std::string("the payload stream ends inside ") + what);
    }

    PayloadStream stream_;
    char16_t name_[PAYLOAD_NAME_CAPACITY];
};

}  // namespace

void readPayload(std::string_view resource, const std::function<void(const EntryInfo&)>& onEntry,
                 const std::function<void(std::string_view)>& onData) {
    if (resource.size() < sizeof PAYLOAD_HEADER || memcmp(resource.data(), PAYLOAD_HEADER, sizeof PAYLOAD_HEADER) != 0) {
        throw PackError("not a payload: it does not start with \"QZY\"");
    }
    // Ensures that the trailer lies wholly behind the header, so the pointer and the substr
    // lengths below cannot run out of the resource.
    if (resource.size() < sizeof PAYLOAD_HEADER + PAYLOAD_TRAILER_SIZE) throw PackError("the payload is truncated");
    const uint8_t* trailer = (const uint8_t*)resource.data() + resource.size() - PAYLOAD_TRAILER_SIZE;
    // The trailer starts with four zero bytes, then holds the resource's length less 8, in
    // little-endian order. A resource of 1,000 bytes must have 992 there, so one that was cut or
    // extended is refused before decoding.
    if (loadLittleEndian(trailer, 4) != 0 || loadLittleEndian(trailer + 4, 8) != resource.size() - 8) {
        throw PackError("the payload's trailer does not match its length");
    }
    std::string_view frame = resource.substr(3, resource.size() - 3 - PAYLOAD_TRAILER_SIZE);
    // zstd measures the first frame alone, so a second frame or stray bytes make the sizes differ.
    // For an incomplete frame it returns an error code, a huge number that cannot equal the size
    // either.
    if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
        throw PackError("the payload does not hold exactly one complete zstd frame");
    }
    ZSTD_frameHeader header;
    // A result above 0 means zstd needs more input, so anything but 0 is a failure. The type is
    // tested because the size check above also accepts a skippable frame, which has no data to
    // decode.
    if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0 || header.frameType != ZSTD_frame) {
        throw PackError("the payload's frame header is not valid");
    }
    // A window of exactly 2^27 bytes (128 MiB) still passes. For a single-segment frame, zstd
    // reports the content size as the window, so that size is what is limited.
    if (header.windowSize > (1ull << PAYLOAD_MAX_WINDOW_LOG)) {
        throw PackError("the frame's window of " + std::to_string(header.windowSize) +
                        " bytes is larger than the launcher's limit of 2^27");
    }

    StreamReader stream(frame);
    for (;;) {
        EntryInfo entry;
        entry.name = stream.name();
        if (entry.name.empty()) return;
        stream.fields(&entry);
        onEntry(entry);
        // An entry of size 0 gets no onData call. Without onData the data is still read through,
        // because the next entry's name follows it in the stream. onEntry has no such test and
        // must be callable.
        for (uint64_t remaining = entry.size; remaining > 0;) {
            std::string_view data = stream.next(remaining, "an entry's data");
            if (onData) onData(data);
            remaining -= data.size();
        }
    }
}

std::string readWholeFile(const std::filesystem::path& file, const char* what) {
    // With an error code, a missing file does not throw here but goes on to the open below, whose
    // message gives the system's reason.
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        throw PackError(std::string("the ") + what + " " + displayPath(file) + " is a folder");
    }
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw PackError(std::string("cannot read the ") + what + " " + displayPath(file) + ": " + strerror(errno));
    // The file was opened at its end, so the position is its size. A failed tellg gives -1, which
    // must not be cast to a length; it becomes an empty buffer and is refused below. An empty file
    // reads zero bytes and succeeds.
    std::streamoff size = in.tellg();
    std::string bytes(size > 0 ? (size_t)size : 0, '\0');
    in.seekg(0);
    if (size < 0 || !in.read(bytes.data(), (std::streamsize)bytes.size())) {
        throw PackError(std::string("cannot read the ") + what + " " + displayPath(file));
    }
    return bytes;
}

FileBytes::FileBytes(const std::filesystem::path& file, const char* what) {
    size_t size = 0;
    mapped_ = mapFileForReading(file, &size);
    if (mapped_) {
        view_ = std::string_view(mapped_, size);
        return;
    }
    read_ = readWholeFile(file, what);  // an empty file, or one the system cannot map: the errors are read's
    // The view points into read_, which must not change from here on.
    view_ = read_;
}

FileBytes::~FileBytes() {
    // The size given back is the view's, so view_ must stay as the constructor set it.
    if (mapped_) unmapFile(mapped_, view_.size());
}

// What follows the ELF image, found from the end of the file. A file cut
// back to its image (strip, objcopy and other tools that rewrite an ELF
// file drop what follows it), or with bytes appended after the directory,
// carries nothing, and says why.
static Package linuxPackageOf(std::string_view bytes, const std::filesystem::path& file) {
    Package package;
    package.executable = true;
    package.elf = true;
    CarriedItems items;
    switch (parseCarriedItems((const uint8_t*)bytes.data(), bytes.size(), &items)) {
    case CARRIED_ITEMS_OK: break;
    case CARRIED_ITEMS_NONE:
        throw PackError(displayPath(file) + " carries no payload: no directory of carried items ends the file "
                        "(strip and other tools that rewrite an ELF file drop what follows its image, and bytes "
                        "appended after the directory hide it; pack the application again)");
    default:
        throw PackError(displayPath(file) + " is damaged: the directory of what it carries after its ELF image "
                        "does not read back");
    }
    bool found = false;
    for (uint32_t i = 0; i < items.count; i++) {
        ResourceView view;
        // Items are listed under the type the payload has in a Windows executable, so that lookups
        // in package.resources work for both kinds.
        view.type.id = PAYLOAD_RESOURCE_TYPE;
        view.name.id = (uint16_t)items.items[i].id;
        view.data = bytes.substr(items.items[i].offset, items.items[i].length);
        // The id was cut to 16 bits above, so a larger one could pass for another item: 65,566
        // would become 30. Such items are left out.
        if (items.items[i].id > 0xFFFF) continue;
        package.resources.push_back(view);
        if (items.items[i].id == PAYLOAD_RESOURCE_ID) {
            package.payload = view.data;
            found = true;
        } else if (items.items[i].id == ENTRY_INDEX_RESOURCE_ID) {
            package.entryIndex = view.data;
        }
    }
    // A flag rather than a test for an empty payload: an item of length zero counts as found, and
    // readPayload then refuses it for its missing header.
    if (!found) throw PackError(displayPath(file) + " carries no payload");
    return package;
}

Package packageOf(std::string_view bytes, const std::filesystem::path& file) {
    Package package;
    // substr shortens itself for a file smaller than the header, and the shorter view compares
    // unequal, so no length test is needed. The whole file is then the payload, and no resources
    // are listed.
    if (bytes.substr(0, sizeof PAYLOAD_HEADER) == std::string_view((const char*)PAYLOAD_HEADER, sizeof PAYLOAD_HEADER)) {
        package.payload = bytes;
        return package;
    }
    if (isElfFile(bytes)) return linuxPackageOf(bytes, file);
    if (bytes.substr(0, 2) != "MZ") throw PackError(displayPath(file) + " is neither a payload nor an executable");
    package.executable = true;
    try {
        package.resources = resourceViews(bytes);
    } catch (const PackError& error) {
        // Adds the file's name, which resourceViews is not given and so cannot report.
        throw PackError(displayPath(file) + ": " + error.what());
    }
    bool found = false;
    // The loop runs to the end because the payload and the entry index may come in either order.
    for (const ResourceView& resource : package.resources) {
        if (isRcdata(resource, PAYLOAD_RESOURCE_ID)) {
            package.payload = resource.data;
            found = true;
        } else if (isRcdata(resource, ENTRY_INDEX_RESOURCE_ID)) {
            package.entryIndex = resource.data;
        }
    }
    if (!found) throw PackError(displayPath(file) + " carries no payload");
    return package;
}

std::string encodeEntryIndex(std::string_view payload, const std::vector<EntryInfo>& entries) {
    PayloadBinding binding;
    if (!readPayloadBinding((const uint8_t*)payload.data(), payload.size(), &binding)) {
        throw PackError("the payload's frame has no content checksum to bind an entry index to");
    }
    return encodeEntryIndex(binding, entries);
}

std::string encodeEntryIndex(const PayloadBinding& binding, const std::vector<EntryInfo>& entries) {
    // The name units are summed first because the buffer is allocated once at its full size, and
    // the writers below get a bare pointer without its length. Names "a.exe" and "b" make 6 units
    // in 2 entries.
    uint64_t units = 0;
    for (const EntryInfo& entry : entries) units += entry.name.size();
    if (entries.size() > 0xFFFFFFFFu) throw PackError("too many entries for an entry index");
    std::string index(entryIndexEncodedSize(units, (uint32_t)entries.size()), '\0');
    uint8_t* out = (uint8_t*)index.data();
    // Each writer returns the offset where the next one starts, so the calls must keep this order.
    // Name lengths are passed as 16 bits; names from readPayload have at most 1,023 units and fit.
    uint64_t offset = writeEntryIndexHeader(out, &binding, (uint32_t)entries.size());
    for (const EntryInfo& entry : entries) {
        offset = writeIndexEntry(out, offset, entry.name.data(), (uint16_t)entry.name.size(), entry.size, entry.storedCrc);
    }
    finishEntryIndex(out, offset);
    return index;
}

std::vector<EntryInfo> readEntryIndex(std::string_view index, std::string_view payload) {
    // Indexed by the EntryIndexError value, so the order must follow that enumeration, and a new
    // error needs a text here. The first slot stands for ENTRY_INDEX_OK, which does not throw.
    static const char* const reasons[] = {
        "", "it is truncated", "its magic is not \"QZIX\"", "its version is not 1", "its checksum does not match",
        "a record is malformed or the records do not fill it", "it holds a name the launcher refuses",
    };
    EntryIndex parsed;
    EntryIndexError error = parseEntryIndex((const uint8_t*)index.data(), index.size(), &parsed);
    if (error != ENTRY_INDEX_OK) throw PackError(std::string("the entry index is ignored: ") + reasons[error]);
    if (!isEntryIndexBound(&parsed, (const uint8_t*)payload.data(), payload.size())) {
        throw PackError("the entry index is ignored: it belongs to another payload");
    }
    std::vector<EntryInfo> entries;
    // The records start right after the header; readIndexEntry moves the offset past each one and
    // returns false when there are no more.
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    IndexEntry entry;
    while (readIndexEntry(&parsed, &offset, &entry)) entries.push_back({entry.name, entry.size, entry.storedCrc});
    return entries;
}

std::string loadPayload(const std::filesystem::path& file) {
    // The file's bytes are released on return, so the payload is copied into a string of its own.
    FileBytes bytes(file, "file");
    return std::string(packageOf(bytes.view(), file).payload);
}

}  // namespace quorlin
