// quorlin.toml and build's options: the file takes every option under its
// own name, so its keys come from build's option table, and its settings are
// given to those options as the command line would give them.
#pragma once
#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "fixed_argument_option.h"
#include "pack/project_file.h"

namespace quorlin {

// build's options as a project file's keys. Left out: --help, --config
// itself, and --version, the file version's old name, which a file written
// today has no use for.
std::vector<ProjectKey> projectKeys(const CLI::App& build);

// Gives the project file's settings to build's options, each with the
// option's own checks; an option the command line gave keeps its value (a
// list too: the command line's replaces the file's). The file is config, or
// else quorlin.toml in the current folder when the line names neither a
// folder nor a payload (folderOrPayload). Returns the file read, or an empty
// path when none is. Its faults are usage errors.
std::filesystem::path applyProjectFile(CLI::App& build, const std::string& config, bool folderOrPayload,
                                       FixedArguments& arguments);

}  // namespace quorlin
