// --depfile FILE: the inputs a run read, as the Makefile rule compilers
// write, so that a build system runs the packer again when any of them
// changes, appears or goes.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quorlin {

// "OUTPUT: INPUT INPUT ...", one input a line, every path absolute, each
// read as one file name by GNU make and by Ninja: spaces, '#', '$' and ':'
// escaped (a folder whose name ends in "(...)" named with "/." after it).
// Throws PackError, naming the path and the reason, for a path that the two
// cannot both read so (';', '|', a line break, a wildcard, ...). Made before
// anything is written, so that such a name leaves neither output nor rule.
// targetAsGiven: the output is named as given, relative or not (a build
// tool's own name for it), instead of by its absolute path.
std::string dependencyRule(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs,
                           bool targetAsGiven = false);

// Writes the rule to file, whole or not at all.
void writeDependencyFile(const std::filesystem::path& file, const std::string& rule);

}  // namespace quorlin
