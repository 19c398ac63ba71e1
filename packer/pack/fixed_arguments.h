// The application's fixed arguments: what the launcher passes to the main
// program before the user's own, carried as RT_RCDATA 31 (layout in
// payload/payload_format.h). A runtime-based application names its script
// here: node.exe with "{APP_DIR}\app\main.js".
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "../pe/pe_resources.h"

namespace quorlin {

// Throws PackError for an argument with a '{' that does not begin
// "{APP_DIR}" (the only variable), or arguments that would take more than
// half of the child's command line: each counted as twice its length with
// {APP_DIR} at directoryUnits, plus its quotes and a space, against 16,384
// units, which leaves the user the other half.
void checkFixedArguments(const std::vector<std::u16string>& arguments, size_t directoryUnits);

// The resource's bytes: each argument in UTF-16LE with its NUL unit.
std::string fixedArgumentsResource(const std::vector<std::u16string>& arguments);

// The arguments an executable (its resources, carriedResources) carries, or
// none (a payload file, or a launcher without them). Throws PackError for a
// resource the launcher cannot read or an argument it should not be given.
std::optional<std::vector<std::u16string>> carriedFixedArguments(const std::vector<ResourceView>& resources);

}  // namespace quorlin
