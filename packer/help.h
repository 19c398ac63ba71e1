// quorlin-pack's help: the overview, each command's help as CLI11 lays it
// out (its description begins with its usage line), and "help" and
// "help COMMAND", which show the same.
#pragma once
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorlin {

// The overview that `quorlin-pack --help` shows above the commands.
extern const char* const OVERVIEW;

// The layout of every help text.
std::shared_ptr<CLI::Formatter> helpFormatter();

// "help" and "help COMMAND" become "--help" and "COMMAND --help".
void takeHelpCommand(std::vector<std::string>& args);

// The help asked for: the command's when the line named one, else the overview.
void printHelp(const CLI::App& app);

}  // namespace quorlin
