// What a packed executable (or a payload file) is, from its resources: what
// `info` shows and `list --json` puts before the entries.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../pe/manifest.h"
#include "payload_reader.h"

namespace quorlin {

struct VersionFields {
    std::string fileVersion, productVersion;  // from the fixed part: "1.2.3.4"
    // The strings the resource carries, by their key (CompanyName, ...).
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct PackageInfo {
    bool executable = false;  // else a payload file, which carries nothing below but its payload
    bool elf = false;         // an executable for Linux (x86-64 ELF), else for Windows
    // The application's name where the file tells it: its application
    // resource (RT_RCDATA 30), else the version resource's InternalName (the
    // name build was given), else the last folder of a template of the form
    // {CACHE_DIR}\Quorlin\NAME that older packers wrote.
    std::optional<std::u16string> name;
    std::optional<std::u16string> unpackTemplate;  // none: the launcher's built-in one
    // The build identity an executable's launcher records (none from a
    // packer before it: the field is then left out of the JSON); a payload
    // file's is computed.
    std::optional<std::string> buildId;
    // The version of the Quorlin that made an executable (MAKER_RESOURCE_ID);
    // none from a packer before 0.5.0, which did not record it.
    std::optional<std::string> packerVersion;
    bool console = false;
    // What the manifest asks for (asInvoker without one); none when it is not
    // well formed, which manifestFault says.
    std::optional<ExecutionLevel> executionLevel;
    std::string manifestFault;
    std::optional<std::vector<std::u16string>> fixedArguments;  // none: the launcher passes the user's alone
    std::optional<VersionFields> version;
    bool icon = false, signature = false;
    std::optional<std::pair<uint32_t, uint32_t>> splash;  // the splash image's width and height, when it has one
    bool entryIndex = false, entryIndexBound = false;  // present, and usable with this payload
    uint64_t payloadBytes = 0, fileBytes = 0;
};

// Throws PackError when the file is neither a payload nor an executable
// carrying one.
PackageInfo readPackageInfo(const std::filesystem::path& file);
// The same from the file's bytes and what packageOf read of them, for a
// caller that needs them too. Decodes nothing of an executable's payload.
PackageInfo packageInfoOf(std::string_view bytes, const Package& package);

// The fields as JSON members ("name": ..., ...), without braces, so that
// list --json can put the entries beside them.
std::string packageInfoJson(const PackageInfo& info);
// The same as lines of text for a person.
std::string packageInfoText(const PackageInfo& info);

// The fields of a VS_VERSIONINFO resource; none when it is malformed.
std::optional<VersionFields> readVersionResource(std::string_view bytes);

}  // namespace quorlin
