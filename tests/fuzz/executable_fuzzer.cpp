// Fuzz target for the packer's reading of a whole file, an executable (for
// Windows or Linux) or a payload file, as the commands a user runs on one
// read it: info --json, list --json, verify and extract (to memory). An
// input is the file's bytes; the same bytes are also read as a splash image
// (PNG or BMP) by build --splash, whose bitmap the launcher must then take,
// and as the launcher's own mapped image, from which it takes its items.
//
// Besides the sanitizers' faults, the commands must agree: a file verify
// accepts lists the entries verify saw (from its index or its stream),
// extracts whole with them, and info gives its build identity.
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../packer/pack/build_identity.h"
#include "../../packer/pack/fixed_arguments.h"
#include "../../packer/pack/launcher_image.h"
#include "../../packer/pack/package_info.h"
#include "../../packer/pack/payload_check.h"
#include "../../packer/pack/payload_reader.h"
#include "../../packer/pack/splash_bitmap.h"
#include "../../payload/splash_image.h"
#include "../../payload/crc.h"
#include "../../payload/entry_name.h"
#include "../../payload/build_record_format.h"
#include "../../payload/executable_bits.h"
#include "../../payload/image_resources.h"
#include "../../payload/payload_format.h"

using namespace quorlin;

namespace {

// Decoding takes time in proportion to what it gives, and a frame of a few
// bytes can give gigabytes; the target decodes no payload that gives more.
constexpr uint64_t DECODED_LIMIT = 64ull << 20;

void require(bool holds, const char* what) {
    if (holds) return;
    fprintf(stderr, "executable fuzzer: %s\n", what);
    abort();
}

// Whether the payload's frame gives at most DECODED_LIMIT bytes, or stops
// with an error before it has: what readPayload would then decode is bounded.
bool decodesWithinLimit(std::string_view payload) {
    if (payload.size() < sizeof PAYLOAD_HEADER + PAYLOAD_TRAILER_SIZE) return true;
    std::string_view frame = payload.substr(sizeof PAYLOAD_HEADER, payload.size() - sizeof PAYLOAD_HEADER - PAYLOAD_TRAILER_SIZE);
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    uint64_t decoded = 0;
    bool within = true;
    while (within) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        size_t result = ZSTD_decompressStream(decoder, &output, &input);
        decoded += output.pos;
        within = decoded <= DECODED_LIMIT;
        if (ZSTD_isError(result) || result == 0 || (input.pos == input.size && output.pos < output.size)) break;
    }
    ZSTD_freeDCtx(decoder);
    return within;
}

bool sameEntries(const std::vector<EntryInfo>& a, const std::vector<EntryInfo>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].name != b[i].name || a[i].size != b[i].size || a[i].storedCrc != b[i].storedCrc) return false;
    }
    return true;
}

void readAsTheCommandsDo(std::string_view bytes) {
    const std::filesystem::path file = "fuzzed.exe";
    Package package;
    try {
        package = packageOf(bytes, file);  // what every command reads first
    } catch (const PackError&) {
        return;
    }
    const bool decodable = decodesWithinLimit(package.payload);

    // info --json, which decodes only a payload file.
    std::optional<PackageInfo> info;
    if (package.executable || decodable) {
        try {
            info = packageInfoOf(bytes, package);
            packageInfoJson(*info);
            packageInfoText(*info);
        } catch (const PackError&) {
        }
    }

    // list --json: the entries from a bound index, else from the stream; the
    // identity and the fixed arguments an executable carries.
    std::optional<std::vector<EntryInfo>> listed;
    if (package.entryIndex) {
        try {
            listed = readEntryIndex(*package.entryIndex, package.payload);
        } catch (const PackError&) {
        }
    }
    if (!listed && decodable) {
        try {
            std::vector<EntryInfo> entries;
            readPayload(package.payload, [&](const EntryInfo& entry) { entries.push_back(entry); }, nullptr);
            listed = entries;
        } catch (const PackError&) {
        }
    }
    try {
        carriedBuildIdentity(package.resources);
        carriedFixedArguments(package.resources);
    } catch (const PackError&) {
    }
    // The executable bits, as the Linux launcher and extract read them.
    if (std::optional<std::string_view> bits = carriedRcdata(package.resources, EXECUTABLE_BITS_RESOURCE_ID)) {
        ExecutableBits record;
        if (parseExecutableBits((const uint8_t*)bits->data(), bits->size(), &record)) {
            uint32_t marked = 0;
            for (uint32_t i = 0; i <= record.entryCount && i < 1000000; i++) marked += isExecutableEntry(&record, i);
            require(marked <= record.entryCount, "more executable entries than entries");
        }
    }
    if (!decodable) return;

    // verify.
    std::optional<VerifiedPackage> verified;
    try {
        verified = verifyPackage(package);
    } catch (const PackError&) {
    }

    // extract, to memory: verifyPayload's checks as extract makes them
    // while it writes (no room kept for an unpack directory), each name
    // checked as extract checks it, each entry's bytes counted and summed
    // into its CRC-32.
    std::vector<EntryInfo> extracted;
    std::vector<uint32_t> crcs;
    bool extractedAll = true;
    try {
        verifyPayload(
            package.payload, 0,
            [&](const EntryInfo& entry) {
                if (!isUnpackableName(entry.name.c_str())) throw PackError("refused");
                extracted.push_back({entry.name, 0, entry.storedCrc});
                crcs.push_back(0);
            },
            [&](std::string_view data) {
                extracted.back().size += data.size();
                crcs.back() = crcOfBytes(crcs.back(), data.data(), data.size());
            });
    } catch (const PackError&) {
        extractedAll = false;
    }

    if (!verified) return;
    const VerifiedPayload& payload = verified->payload;
    require(listed && sameEntries(*listed, payload.entries), "list and verify see other entries");
    require(extractedAll && sameEntries(extracted, payload.entries), "extract and verify see other entries");
    for (size_t i = 0; i < crcs.size(); i++) {
        require(crcs[i] == payload.entries[i].storedCrc || (crcs[i] == 0 && payload.entries[i].storedCrc <= 1),
                "verify accepted an entry whose data does not match its CRC-32");
    }
    // An executable from a packer before build identities tells none.
    require(info && (!info->buildId || *info->buildId == buildIdentityText(payload.identity)),
            "info and verify give other build identities");
    require(payload.identity == buildIdentity(package.payload), "verify's build identity is not the payload's");
}

// The same bytes as the launcher's own mapped image: every item it finds
// lies within them, first byte to last, and a splash it takes is read whole.
void readAsTheLauncherDoes(const uint8_t* data, size_t size) {
    volatile uint8_t sink = 0;
    for (uint16_t id : {PAYLOAD_RESOURCE_ID, UNPACK_TEMPLATE_RESOURCE_ID, ENTRY_INDEX_RESOURCE_ID, APPLICATION_RESOURCE_ID,
                        FIXED_ARGUMENTS_RESOURCE_ID, START_WINDOW_RESOURCE_ID, SPLASH_RESOURCE_ID,
                        EXECUTABLE_BITS_RESOURCE_ID}) {
        uint64_t length = 0;
        const uint8_t* item = findCarriedResource(data, size, id, &length);
        if (item == nullptr) {
            require(length == 0, "an item not found has a length");
            continue;
        }
        require(item >= data && length <= size - (uint64_t)(item - data), "an item runs past the image");
        if (length > 0) sink = sink + item[0] + item[length - 1];
        SplashImage splash;
        if (id == SPLASH_RESOURCE_ID && readSplashResource(item, length, &splash)) {
            sink = sink + splash.pixels[4ull * splash.width * splash.height - 1];
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        std::string bitmap = quorlin::splashResource(std::string_view((const char*)data, size));
        SplashImage image;
        if (!readSplashResource((const uint8_t*)bitmap.data(), bitmap.size(), &image)) __builtin_trap();
    } catch (const quorlin::PackError&) {
    }
    readAsTheCommandsDo(std::string_view((const char*)data, size));
    readAsTheLauncherDoes(data, size);
    return 0;
}
