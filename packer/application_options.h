// What build, create and template say of the application beside its files:
// its name, the unpack-directory template, how many old versions a start
// keeps and the file version; and the application they make, checked.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quorlin {

struct ApplicationOptions {
    std::string name, unpackDir;           // empty: the defaults
    std::optional<uint32_t> keepVersions;  // none: DEFAULT_KEEP_VERSIONS
    std::optional<std::string> fileVersion;  // the value of {VERSION} (and build's version resource's)
    std::string fileVersionOldName;          // --version VALUE, as it shipped
};

// --unpack-dir and --keep-versions, as build and template take them.
void addUnpackDirOptions(CLI::App& command, ApplicationOptions& options);

// --file-version, and --version, its old name, kept as it shipped.
void addFileVersionOptions(CLI::App& command, ApplicationOptions& options, const char* help);

// After parsing: a file version given by its old name becomes the file
// version, with a note that names the option that cannot be taken for
// quorlin-pack's own version. Throws UsageError when both names are given.
void takeOldFileVersionName(const std::string& command, ApplicationOptions& options);

// The application's name and unpack-directory template, checked; the name
// defaults to the output file's name.
struct Application {
    std::u16string name, unpackTemplate;
    size_t unpackDirectoryUnits;  // at most
};
Application checkedApplication(const ApplicationOptions& options, const std::string& output, bool quiet);

// What the launcher carries for the payload whose identity is given: the
// template with the packing-time variables replaced, and the application
// resource.
void placeIdentity(const ApplicationOptions& options, const Application& app, uint64_t identity,
                   std::u16string& unpackTemplate, std::string& applicationBytes);

}  // namespace quorlin
