/*
 * Lays out a Linux executable by plain concatenation: the stub's own ELF bytes, the payload, the
 * other carried items, then a directory that says where each one lies. One route takes a payload
 * held in memory, the other streams it to the output. Both first cut the stub back to its launcher
 * and both leave the tail to the same function, which keeps their bytes alike. Beside that, the
 * code tells from a file's first bytes whether it is an x86-64 ELF program, and records one
 * executable bit per packed entry.
 */
#include "linux_image.h"

#include "../../payload/carried_items.h"
#include "../../payload/executable_bits.h"
#include "../../payload/payload_format.h"
#include "../pe/pe_header.h"
#include "../text/display_text.h"
#include "../text/pack_error.h"

namespace quorlin {

namespace {

constexpr uint16_t ELF_MACHINE_X86_64 = 62;
constexpr uint16_t ELF_EXECUTABLE = 2, ELF_SHARED = 3;

// Counts what passes on to the file.
struct CountingSink : ByteSink {
    ByteSink& out;
    uint64_t count = 0;
    explicit CountingSink(ByteSink& out) : out(out) {}
    void write(const char* data, size_t size) override {
        count += size;
        out.write(data, size);
    }
};

// The items after the payload, and the directory naming every item: the
// payload first, then the others in the order of the carried-item table.
std::string itemsAfterPayload(const LauncherContent& content, uint64_t launcherLength, uint64_t payloadSize) {
    CarriedItems items{};
    items.launcherLength = launcherLength;
    std::string tail;
    // Offsets count from the start of the finished file: after a launcher of 1000 bytes and a
    // payload of 500 the first item lies at 1500, and if it has 20 bytes the next lies at 1520.
    uint64_t at = launcherLength + payloadSize;
    for (const CarriedItemSource& item : CARRIED_ITEM_SOURCES) {
        if (item.windowsOnly) continue;
        // Recorded from its size alone and not fetched from content, which holds no payload when
        // it was streamed.
        if (item.id == PAYLOAD_RESOURCE_ID) {
            items.items[items.count++] = {PAYLOAD_RESOURCE_ID, launcherLength, payloadSize};
            continue;
        }
        std::optional<std::string> bytes = item.bytes(content);
        // An item with nothing to give takes no record, so the directory is sized from count and
        // not from the table's length.
        if (!bytes) continue;
        items.items[items.count++] = {item.id, at, bytes->size()};
        tail += *bytes;
        at += bytes->size();
    }
    std::string directory(items.count * CARRIED_ITEMS_RECORD_SIZE + CARRIED_ITEMS_TRAILER_SIZE, '\0');
    writeCarriedDirectory((uint8_t*)directory.data(), &items);
    return tail + directory;
}

}  // namespace

bool isElfFile(std::string_view head) { return head.size() >= 4 && head.substr(0, 4) == "\x7f" "ELF"; }

bool isElfX64Program(std::string_view head) {
    // The machine field read below ends at byte 19, so 20 bytes are enough.
    if (!isElfFile(head) || head.size() < 20) return false;
    if (head[4] != 2 || head[5] != 1) return false;  // 64-bit, little-endian
    uint16_t type = get16(head, 16), machine = get16(head, 18);
    // Position-independent programs carry the shared type, so both types are accepted.
    return machine == ELF_MACHINE_X86_64 && (type == ELF_EXECUTABLE || type == ELF_SHARED);
}

void checkLinuxMainProgram(const std::filesystem::path& file, std::string_view head) {
    if (isElfX64Program(head) || head.substr(0, 2) == "#!") return;
    if (isElfFile(head)) {
        throw PackError("the main program " + displayPath(file) + " is an ELF file but no x86-64 program");
    }
    throw PackError("the main program " + displayPath(file) +
                    " is neither an x86-64 ELF program nor a script that names its interpreter (#!)");
}

std::string_view linuxLauncherBytes(std::string_view stub, bool* replacedPayload) {
    if (!isElfX64Program(stub)) throw PackError("the launcher is not an x86-64 Linux program (ELF)");
    CarriedItems items;
    *replacedPayload = parseCarriedItems((const uint8_t*)stub.data(), stub.size(), &items) == CARRIED_ITEMS_OK;
    // The view points into stub, which must outlive it. Cutting at launcherLength drops the old
    // payload, items and directory together, so packing with a stub that already carries them does
    // not nest them.
    return *replacedPayload ? stub.substr(0, items.launcherLength) : stub;
}

LauncherImage buildLinuxImage(const std::string& stub, const LauncherContent& content) {
    LauncherImage image;
    std::string_view launcher = linuxLauncherBytes(stub, &image.replacedPayload);
    image.bytes = std::string(launcher) + content.payload +
                  itemsAfterPayload(content, launcher.size(), content.payload.size());
    return image;
}

bool writeLinuxLauncher(OutputFile& out, const std::string& stub, LauncherContent content,
                        const std::function<StreamedPayload(ByteSink&)>& writePayload) {
    bool replaced = false;
    std::string_view launcher = linuxLauncherBytes(stub, &replaced);
    out.write(launcher.data(), launcher.size());
    CountingSink payload(out);
    StreamedPayload streamed = writePayload(payload);
    // The directory's offsets are worked out from streamed.size, so a wrong size would misplace
    // each item after the payload.
    if (payload.count != streamed.size) throw PackError("internal error: the payload's size differs from its bytes");
    content.entryIndex = streamed.entryIndex;
    // What the stream reports wins; the content's own values stay when it reports none.
    if (streamed.unpackTemplate) content.unpackTemplate = streamed.unpackTemplate;
    if (streamed.application) content.application = streamed.application;
    // Built only now, since the offsets need the payload's final size and the entry index comes
    // from what was written. The file is thus filled front to back and nothing is patched
    // afterwards.
    std::string tail = itemsAfterPayload(content, launcher.size(), streamed.size);
    out.write(tail.data(), tail.size());
    return replaced;
}

std::string executableBitsRecord(const std::vector<PackEntry>& entries) {
    std::string record(executableBitsSize((uint32_t)entries.size()), '\0');
    writeExecutableBitsHeader((uint8_t*)record.data(), (uint32_t)entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        std::error_code error;
        auto permissions = std::filesystem::status(entries[i].source, error).permissions();
        // Entry 0 is the main program and is set whatever its mode. The error test is needed
        // because a failed status gives perms::unknown, in which the owner_exec bit is set.
        bool executable = i == 0 || (!entries[i].data && !error &&
                                     (permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none);
        // Lowest bit first: entry 10 sets bit 2 of the second byte after the header (10 / 8 = 1,
        // 10 % 8 = 2).
        if (executable) record[EXECUTABLE_BITS_HEADER_SIZE + i / 8] |= (char)(1 << (i % 8));
    }
    return record;
}

}  // namespace quorlin
