// The main program must be something Windows starts as a process: the
// launcher would otherwise fail only on the user's machine.
#pragma once
#include <filesystem>
#include <string>

namespace quorlin {

// Throws PackError when the file is not an MZ/PE image, is a DLL, or is for
// a machine Windows on x86-64 or ARM64 cannot run. Returns a note for an
// image that runs only in some places (x86, ARM64), else an empty string.
std::string checkMainProgram(const std::filesystem::path& file);

}  // namespace quorlin
