// The packer's output: checked before any work, written under a fresh
// temporary name beside it and renamed over it only when complete, so that a
// failure leaves the old output (or nothing) and no file of anyone else is
// replaced, deleted or written through.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quorlin {

struct NamedInput {
    std::filesystem::path path;
    std::string role;  // "the launcher", "the icon", "a file of the application folder"
};

// Throws PackError when the output path names a Windows device, exists as
// something other than a regular file, or is (or leads to) one of inputs.
void checkOutputPath(const std::filesystem::path& output, const std::vector<NamedInput>& inputs);

// A temporary file of this output, left by a run that was killed: never
// packed, even when the output lies in the application folder.
bool isTemporaryFileOf(const std::filesystem::path& output, const std::filesystem::path& file);

// Writes bytes to a temporary file created exclusively (never through a
// link) in the output's folder, then renames it over the output. Throws
// PackError with the system's reason; the temporary file is removed.
void writeOutputFile(const std::filesystem::path& output, const std::string& bytes, bool executable);

}  // namespace quorlin
