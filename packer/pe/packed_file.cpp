#include "packed_file.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "../../payload/carried_items.h"
#include "../../payload/payload_format.h"
#include "pe_resources.h"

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

// The entry for id in the resource directory at offset (from the tree's
// start): its offset field, or none.
std::optional<uint32_t> directoryEntry(std::ifstream& in, uint64_t tree, uint32_t offset, uint16_t id) {
    auto header = readAt(in, tree + offset, 16);
    if (!header) return std::nullopt;
    uint32_t count = (uint32_t)get16(*header, 12) + get16(*header, 14);
    auto entries = readAt(in, tree + offset + 16, 8 * (size_t)count);
    if (!entries) return std::nullopt;
    for (uint32_t i = 0; i < count; i++) {
        if (get32(*entries, 8 * i) == id) return get32(*entries, 8 * i + 4);
    }
    return std::nullopt;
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
    constexpr uint32_t SUBDIRECTORY = 0x80000000u;
    std::ifstream in(file, std::ios::binary);
    auto dos = readAt(in, 0, 0x40);
    if (dos && dos->compare(0, 4, "\x7f" "ELF") == 0) return isPackedElf(in);
    if (!dos || dos->compare(0, 2, "MZ") != 0) return false;
    uint32_t peAt = get32(*dos, 0x3C);
    auto fileHeader = readAt(in, peAt, 24);
    if (!fileHeader || fileHeader->compare(0, 4, std::string("PE\0\0", 4)) != 0) return false;
    uint16_t sections = get16(*fileHeader, 6), optionalSize = get16(*fileHeader, 20);
    auto optional = readAt(in, peAt + 24, optionalSize);
    // PE32+: the resource directory is the third of the data directories at 112.
    if (!optional || optionalSize < 112 + 3 * 8 || get16(*optional, 0) != 0x20B) return false;
    uint32_t resourceRva = get32(*optional, 112 + 2 * 8);
    auto table = readAt(in, peAt + 24 + optionalSize, 40 * (size_t)sections);
    if (!table || resourceRva == 0) return false;
    // The file offset of an RVA, through the section that maps it.
    auto fileOffset = [&](uint32_t rva) -> std::optional<uint64_t> {
        for (uint16_t i = 0; i < sections; i++) {
            uint32_t virtualAddress = get32(*table, 40 * i + 12), rawSize = get32(*table, 40 * i + 16);
            if (rva >= virtualAddress && rva - virtualAddress < rawSize) {
                return (uint64_t)get32(*table, 40 * i + 20) + (rva - virtualAddress);
            }
        }
        return std::nullopt;
    };
    auto tree = fileOffset(resourceRva);
    if (!tree) return false;
    auto names = directoryEntry(in, *tree, 0, PAYLOAD_RESOURCE_TYPE);
    if (!names || !(*names & SUBDIRECTORY)) return false;
    auto languages = directoryEntry(in, *tree, *names & ~SUBDIRECTORY, PAYLOAD_RESOURCE_ID);
    if (!languages || !(*languages & SUBDIRECTORY)) return false;
    auto language = readAt(in, *tree + (*languages & ~SUBDIRECTORY), 24);  // header and first entry
    if (!language || get16(*language, 12) + get16(*language, 14) == 0) return false;
    auto dataEntry = readAt(in, *tree + (get32(*language, 20) & ~SUBDIRECTORY), 8);
    if (!dataEntry) return false;
    auto data = fileOffset(get32(*dataEntry, 0));
    auto head = data ? readAt(in, *data, sizeof PAYLOAD_HEADER) : std::nullopt;
    return head && startsWithPayloadHeader(*head);
}

}  // namespace quorlin
