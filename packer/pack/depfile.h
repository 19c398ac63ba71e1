// --depfile FILE: the inputs a run read, as the Makefile rule compilers
// write, so that a build system runs the packer again when any of them
// changes, appears or goes.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quorlin {

// "OUTPUT: INPUT INPUT ...", one input a line, every path absolute; spaces,
// '#' and '$' escaped as compilers escape them. Throws PackError for a path
// such a rule cannot hold (a line break in it).
std::string dependencyRule(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// Writes the rule to file, whole or not at all.
void writeDependencyFile(const std::filesystem::path& file, const std::filesystem::path& output,
                         const std::vector<std::filesystem::path>& inputs);

}  // namespace quorlin
