// The application manifest of an executable (RT_MANIFEST 1): the level of
// rights Windows gives the process it starts (requestedExecutionLevel), read
// from a main program and written into the launcher's own manifest.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe_resources.h"

namespace quorlin {

// Windows asks for elevation when a program asks for more than asInvoker,
// and refuses to create such a process from one that is not elevated.
enum class ExecutionLevel { AsInvoker, HighestAvailable, RequireAdministrator };

const char* executionLevelName(ExecutionLevel level);
// The names exactly as a manifest writes them; none for any other text.
std::optional<ExecutionLevel> executionLevelNamed(std::string_view name);
// The names, for an option's list of choices.
std::vector<std::string> executionLevelNames();

// What a manifest says about rights. The manifest is parsed whole by expat
// (namespaces included); a fault that parse finds, a requestedExecutionLevel
// without a level or with a level Windows does not know, is `fault`: Windows
// refuses to start a program whose manifest has one. The first element whose
// local name is requestedExecutionLevel counts, whatever its namespace (the
// manifests in use put it in asm.v2 or asm.v3, with or without a prefix).
struct ManifestRights {
    std::string fault;  // empty: well formed
    bool present = false;  // it has a requestedExecutionLevel element
    ExecutionLevel level = ExecutionLevel::AsInvoker;  // when present: else what Windows assumes
    bool uiAccess = false;
    // The bytes of the level attribute's value, between its quotes, when
    // present and written in an encoding where ASCII is ASCII (UTF-8).
    std::optional<std::pair<size_t, size_t>> levelValue;  // offset, size
};
ManifestRights readManifestRights(std::string_view manifest);

// The same manifest asking for `level`: only the level attribute's value
// changes, every other byte stays. Throws PackError when the manifest has a
// fault or no requestedExecutionLevel element to change (then only asInvoker,
// what it asks for already, is accepted, unchanged).
std::string withExecutionLevel(std::string_view manifest, ExecutionLevel level);

// The manifest Windows reads when it creates a process from the image:
// RT_MANIFEST 1, the first language; none when the image carries none.
// Resources or ResourceViews, const or not.
template <typename Resources>
auto processManifest(Resources& resources) -> decltype(resources.data()) {
    for (auto& resource : resources) {
        if (!resource.type.isName() && resource.type.id == RT_MANIFEST_ID && !resource.name.isName() &&
            resource.name.id == 1) {
            return &resource;
        }
    }
    return nullptr;
}

}  // namespace quorlin
