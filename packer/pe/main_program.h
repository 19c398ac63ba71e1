// The main program must be something Windows starts as a process: the
// launcher would otherwise fail only on the user's machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manifest.h"

namespace quorlin {

// Throws PackError when the file is not an MZ/PE image, is a DLL, or is for
// a machine Windows on x86-64 or ARM64 cannot run. Returns a note for an
// image that runs only in some places (x86, ARM64), else an empty string.
std::string checkMainProgram(const std::filesystem::path& file);

// The subsystem a program's image names (2 windowed, 3 console), from its
// first bytes; 0 when they hold no PE header. A packed executable takes its
// main program's kind unless the build says otherwise.
constexpr size_t PROGRAM_HEAD_BYTES = 65536;
uint16_t programSubsystem(const std::string& head);
std::string programHead(const std::filesystem::path& file);

// The rights the program's manifest (RT_MANIFEST 1) asks for, from its whole
// image; none when it carries no manifest. Throws PackError when its
// resources cannot be read.
std::optional<ManifestRights> programRights(std::string_view image);

}  // namespace quorlin
