// build --arg VALUE: an argument the main program gets before the user's
// own. A value may be anything, empty or beginning with '-': "--arg -v",
// "--arg=-v", "--arg ''", "--arg=", "--arg --".
//
// CLI11 reads "--arg=" as "--arg" with no value, and an option that needs a
// value then takes the next word for it ("--arg= -q" would give "-q"). So
// --arg is an option without a value to CLI11, which finds it wherever it
// stands among the others (never after "--"), and takes its value itself
// as CLI11 meets it: what follows the '=' of the word CLI11 has just read,
// or else the next word of the line, whatever it is.
#pragma once
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command.h"

namespace quorlin {

struct FixedArguments {
    std::vector<std::string> values;  // in order
    bool given = false;               // on the command line: a project file's are then not used
};

CLI::Option* addFixedArgumentOption(CLI::App& command, FixedArguments& arguments, CommandContext& context,
                                    const std::string& help);

}  // namespace quorlin
