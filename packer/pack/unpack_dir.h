// The application's name and its unpack-directory template: the folder the
// launcher unpacks into, carried as RT_RCDATA 28 beside the payload.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "../pe/pe_resources.h"
#include "payload_check.h"  // CHILD_PATH_UNITS

namespace quorlin {

// A folder variable ({CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR}) is taken to
// expand to at most a classic MAX_PATH path: what the system's folder lookups
// return. A launcher placed in a deeper folder may not start with
// {PROGRAM_DIR}.
// A packed executable's own template replaces UNPACK_DIRECTORY_RESERVE, which
// stays for payloads without one.
constexpr size_t FOLDER_VARIABLE_UNITS = 259;

// The default name: the output file's name without ".exe" (any case).
std::u16string defaultApplicationName(const std::filesystem::path& output);
// Throws PackError unless the name is one folder name Windows accepts.
void checkApplicationName(const std::u16string& name);
// "{CACHE_DIR}\Quorlin\NAME\{BUILD_ID}".
std::u16string defaultUnpackTemplate(const std::u16string& name);

// Throws PackError for a template that the launcher could not use safely:
// {PID} or {TIME} (every start would get a folder nobody removes), a start
// that is neither a folder variable nor an absolute path, any other variable,
// a component that is empty, climbs, or is no valid folder name, and one
// whose expansion leaves no room for a main program. After the start,
// {BUILD_ID} and {VERSION} may stand in folder names ({VERSION} only with a
// version). Returns the most units the expansion can take.
size_t checkUnpackTemplate(const std::u16string& pathTemplate,
                           const std::optional<std::string>& version = std::nullopt);

// Throws PackError when the unpack directory (at most directoryUnits), a
// backslash and the main program's name exceed CHILD_PATH_UNITS.
void checkMainProgramFits(const std::u16string& mainName, size_t directoryUnits);

// Throws PackError when an absolute template (one without a folder variable)
// puts the main program at a path too long to start: the system starts
// programs from paths of at most 259 units. Longer ones start only by their
// short (8.3) form, which a volume may not keep, so they are refused here;
// a folder variable's expansion is judged by the launcher at start.
void checkMainProgramStarts(const std::u16string& mainName, const std::u16string& pathTemplate);

// The resource's bytes: the template in UTF-16LE with its terminating NUL unit.
std::string unpackTemplateResource(const std::u16string& pathTemplate);

// What verify judges of an executable (its resources, carriedResources): the
// template its launcher carries, read as the launcher reads it, or none (a
// payload file, or a launcher with the built-in one). Throws PackError for a
// resource the launcher cannot use.
std::optional<std::u16string> carriedUnpackTemplate(const std::vector<ResourceView>& resources);
// The most units the launcher's expansion of any template it can expand may
// take (a template no packer of ours would write included): {PID} 10, {TIME}
// 20, any other variable FOLDER_VARIABLE_UNITS. Throws PackError for an
// unknown variable, which the launcher cannot expand.
size_t expansionUnitsAtMost(const std::u16string& pathTemplate);

}  // namespace quorlin
