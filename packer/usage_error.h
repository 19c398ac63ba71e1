// A usage error: a command line quorlin-pack cannot take. It ends the run
// with one line that names the fault and where help is, and exit code 2.
// CLI11's own errors are turned into these words here too.
#pragma once
#include <CLI/CLI.hpp>

#include <stdexcept>
#include <string>

namespace quorlin {

constexpr int USAGE_ERROR = 2;

struct UsageError : std::runtime_error {
    // command: the command the line named, or empty for none.
    UsageError(std::string command, const std::string& message)
        : std::runtime_error(message), command(std::move(command)) {}
    std::string command;
};

// The line on standard error, "quorlin-pack: COMMAND: MESSAGE (see 'quorlin-pack COMMAND --help')".
void printUsageError(const UsageError& error);

// CLI11's error for the line app parsed, in our words, for the command the
// line named.
UsageError usageErrorOf(const CLI::App& app, const CLI::ParseError& error);

}  // namespace quorlin
