#include "packed_file.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "../../payload/carried_items.h"
#include "../../payload/payload_format.h"
#include "../os/system.h"
#include "../text/pack_error.h"
#include "pe_header.h"

namespace quorlin {

namespace {

// size bytes at offset, or none when the file is shorter.
std::optional<std::string> readAt(std::ifstream& in, uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    in.clear();
    in.seekg((std::streamoff)offset);
    if (!in.read(bytes.data(), (std::streamsize)size)) return std::nullopt;
    return bytes;
}

bool startsWithPayloadHeader(const std::string& bytes) {
    return bytes.size() >= sizeof PAYLOAD_HEADER && bytes.compare(0, sizeof PAYLOAD_HEADER, "QZY") == 0;
}

// size bytes of image at offset, or none when the image is shorter.
std::optional<std::string_view> bytesAt(std::string_view image, uint64_t offset, size_t size) {
    if (offset > image.size() || size > image.size() - offset) return std::nullopt;
    return image.substr((size_t)offset, size);
}

// The entry for id in the resource directory at offset (from the tree's
// start): its offset field, or none.
std::optional<uint32_t> directoryEntry(std::string_view image, uint64_t tree, uint32_t offset, uint16_t id) {
    auto header = bytesAt(image, tree + offset, 16);
    if (!header) return std::nullopt;
    uint32_t count = (uint32_t)get16(*header, 12) + get16(*header, 14);
    auto entries = bytesAt(image, tree + offset + 16, 8 * (size_t)count);
    if (!entries) return std::nullopt;
    for (uint32_t i = 0; i < count; i++) {
        if (get32(*entries, 8 * i) == id) return get32(*entries, 8 * i + 4);
    }
    return std::nullopt;
}

// A PE32+ image whose RT_RCDATA 27 (its first language) begins with the
// payload's header. Only the headers and the directories on the way to it
// are read.
bool isPackedPe(std::string_view image) {
    constexpr uint32_t SUBDIRECTORY = 0x80000000u;
    PeHeaders h;
    try {
        h = parsePeHeaders(image, true);
    } catch (const PackError&) {
        return false;
    }
    uint32_t resourceRva = h.directory(PE_DIRECTORY_RESOURCE).rva;
    if (h.magic != PE_MAGIC_PE32_PLUS || resourceRva == 0) return false;
    // The file offset of an RVA, through the section that maps it.
    auto fileOffset = [&](uint32_t rva) -> std::optional<uint64_t> {
        for (const PeSection& section : h.sections) {
            if (rva >= section.virtualAddress && rva - section.virtualAddress < section.sizeOfRawData) {
                return (uint64_t)section.pointerToRawData + (rva - section.virtualAddress);
            }
        }
        return std::nullopt;
    };
    auto tree = fileOffset(resourceRva);
    if (!tree) return false;
    auto names = directoryEntry(image, *tree, 0, PAYLOAD_RESOURCE_TYPE);
    if (!names || !(*names & SUBDIRECTORY)) return false;
    auto languages = directoryEntry(image, *tree, *names & ~SUBDIRECTORY, PAYLOAD_RESOURCE_ID);
    if (!languages || !(*languages & SUBDIRECTORY)) return false;
    auto language = bytesAt(image, *tree + (*languages & ~SUBDIRECTORY), 24);  // header and first entry
    if (!language || get16(*language, 12) + get16(*language, 14) == 0) return false;
    auto dataEntry = bytesAt(image, *tree + (get32(*language, 20) & ~SUBDIRECTORY), 8);
    if (!dataEntry) return false;
    auto data = fileOffset(get32(*dataEntry, 0));
    auto head = data ? bytesAt(image, *data, sizeof PAYLOAD_HEADER) : std::nullopt;
    return head && startsWithPayloadHeader(std::string(*head));
}

}  // namespace

bool isPayloadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return false;
    uint64_t size = (uint64_t)in.tellg();
    auto head = readAt(in, 0, sizeof PAYLOAD_HEADER);
    auto tail = size >= 8 ? readAt(in, size - 8, 8) : std::nullopt;
    if (!head || !tail || !startsWithPayloadHeader(*head)) return false;
    return (uint64_t)get32(*tail, 0) + ((uint64_t)get32(*tail, 4) << 32) == size - 8;
}

// A Linux executable: the items after its ELF image, found from the end of
// the file, and a payload among them.
static bool isPackedElf(std::ifstream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    uint64_t size = (uint64_t)in.tellg();
    uint64_t tailLength = std::min<uint64_t>(size, CARRIED_ITEMS_TAIL_MAX);
    auto tail = readAt(in, size - tailLength, (size_t)tailLength);
    CarriedItems items;
    if (!tail || parseCarriedTail((const uint8_t*)tail->data(), tailLength, size, &items) != CARRIED_ITEMS_OK) {
        return false;
    }
    const CarriedItem* payload = findCarriedItem(&items, PAYLOAD_RESOURCE_ID);
    auto head = payload ? readAt(in, payload->offset, sizeof PAYLOAD_HEADER) : std::nullopt;
    return head && startsWithPayloadHeader(*head);
}

bool isPackedExecutable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    auto dos = readAt(in, 0, 0x40);
    if (dos && dos->compare(0, 4, "\x7f" "ELF") == 0) return isPackedElf(in);
    if (!dos || dos->compare(0, 2, "MZ") != 0) return false;
    size_t size = 0;
    const char* mapped = mapFileForReading(file, &size);
    if (!mapped) return false;
    bool packed = isPackedPe(std::string_view(mapped, size));
    unmapFile(mapped, size);
    return packed;
}

}  // namespace quorlin
