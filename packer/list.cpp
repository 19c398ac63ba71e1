// quorlin-pack list: the entries of a packed executable or a payload file,
// with their sizes and CRC-32s, its fixed arguments and its build identity.
#include <cinttypes>
#include <cstdio>

#include "command.h"
#include "pack/build_identity.h"
#include "pack/fixed_arguments.h"
#include "pack/package_info.h"
#include "pack/payload_reader.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

struct ListOptions {
    std::string file;
    bool json = false;
};

void addOptions(CLI::App& list, ListOptions& o, CommandContext&) {
    list.description(
        "usage: quorlin-pack list APP.exe|FILE [--json]\n\n"
        "One line per entry: size in bytes, stored CRC-32, name; then the totals and\n"
        "the build identity (what {BUILD_ID} becomes: the XXH64 of the uncompressed\n"
        "payload stream, the same at any level or thread count).\n"
        "Control characters and invisible formatting characters in names are shown\n"
        "escaped (\\n, \\x1b, \\u202e).");
    list.add_option("FILE", o.file, "a packed executable or a payload file")->required();
    list.add_flag("--json", o.json,
                  "one JSON document instead: what info --json shows, and \"entries\": [{\"name\", \"size\", "
                  "\"crc\"}], \"files\", \"bytes\"");
}

// From the entry index when the file carries a usable one, without decoding;
// otherwise from the payload stream.
int run(ListOptions& o, CLI::App&, const CommandContext&) {
    fs::path file = pathFromUtf8(o.file);
    FileBytes image(file, "file");  // read once: the header and identity come from it too
    Package package = packageOf(image.view(), file);
    std::string_view payload = package.payload;
    uint64_t files = 0, bytes = 0;
    auto print = [&](const EntryInfo& entry) {
        if (o.json) {
            printf("%s\n  {\"name\": %s, \"size\": %" PRIu64 ", \"crc\": \"%08" PRIx32 "\"}", files ? "," : "",
                   jsonString(entry.name).c_str(), entry.size, entry.storedCrc);
        } else {
            printf("%12" PRIu64 "  %08" PRIx32 "  %s\n", entry.size, entry.storedCrc, escapeName(entry.name).c_str());
        }
        files++;
        bytes += entry.size;
    };
    std::optional<std::vector<EntryInfo>> indexed;
    if (package.entryIndex) {
        try {
            indexed = readEntryIndex(*package.entryIndex, payload);
        } catch (const PackError& error) {
            fprintf(stderr, "quorlin-pack: note: %s; listing from the payload\n", error.what());
        }
    }
    if (o.json) printf("{%s, \"entries\": [", packageInfoJson(packageInfoOf(image.view(), package)).c_str());
    if (indexed) {
        for (const EntryInfo& entry : *indexed) print(entry);
    } else {
        readPayload(payload, print, nullptr);
    }
    // An executable's identity is the one its launcher records; a payload
    // file's is computed.
    std::optional<uint64_t> carried = carriedBuildIdentity(package.resources);
    std::string build = buildIdentityText(carried ? *carried : buildIdentity(payload));
    std::optional<std::vector<std::u16string>> arguments = carriedFixedArguments(package.resources);
    if (o.json) {
        printf("\n], \"files\": %" PRIu64 ", \"bytes\": %" PRIu64 "}\n", files, bytes);
    } else {
        // After the entries, and the totals stay the last line.
        for (size_t i = 0; arguments && i < arguments->size(); i++) {
            printf("fixed argument %zu: '%s'\n", i + 1, escapeName((*arguments)[i]).c_str());
        }
        printf("%" PRIu64 " files, %" PRIu64 " bytes, payload of %zu bytes, build %s\n", files, bytes, payload.size(),
               build.c_str());
    }
    return 0;
}

}  // namespace

Command listCommand() { return makeCommand<ListOptions>("list", addOptions, run); }

}  // namespace quorlin
