// The application's identity as a standard version resource (RT_VERSION 1,
// language neutral): what Explorer's properties, installers and inventory
// tools show instead of a nameless launcher.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorlin {

struct VersionInfo {
    std::optional<std::string> version;  // "X.Y.Z" or "X.Y.Z.W", as given
    std::optional<std::string> company, product, description, copyright;
    std::string originalFilename, internalName;
    // True when any option asked for a version resource.
    bool wanted() const { return version || company || product || description || copyright; }
};

constexpr uint16_t RT_VERSION_ID = 16;

// Four numbers from "X.Y.Z[.W]", each 0 to 65535. Throws PackError.
std::array<uint16_t, 4> parseVersion(const std::string& text);

// VS_VERSIONINFO: the fixed file info (file and product version from
// version, 0 without it), one StringFileInfo table "000004b0" (language
// neutral, Unicode) with the strings given, and the matching Translation.
std::string versionResource(const VersionInfo& info);

}  // namespace quorlin
