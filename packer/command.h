// One command of quorlin-pack: its name, the function that adds its options
// to its CLI11 subcommand, and the function that runs it once the line is
// parsed. Each command's file (build.cpp, create.cpp, ...) owns its options
// struct and these two functions; pack_main.cpp holds the table of commands
// and dispatches.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorlin {

// What a command's functions get besides their own options.
struct CommandContext {
    std::string self;  // the program as started, in UTF-8
    // The line as CLI11 reads it: last word first, each word taken off the
    // end as it is read. `given` keeps every word, so that an option that
    // takes its own value (fixed_argument_option.h) knows which word CLI11
    // has just read, and takes the next one from `unread`.
    std::vector<std::string> given, unread;
};

struct Command {
    std::string name;
    std::function<void(CLI::App& command, CommandContext& context)> addOptions;
    // The subcommand, parsed: build applies its project file through it, and
    // init reads build's options through its parent.
    std::function<int(CLI::App& command, const CommandContext& context)> run;
};

// A command whose two functions share one options object, made here and
// kept as long as the command.
template <typename Options>
Command makeCommand(std::string name, void (*addOptions)(CLI::App&, Options&, CommandContext&),
                    int (*run)(Options&, CLI::App&, const CommandContext&)) {
    auto options = std::make_shared<Options>();
    return {std::move(name),
            [options, addOptions](CLI::App& command, CommandContext& context) {
                addOptions(command, *options, context);
            },
            [options, run](CLI::App& command, const CommandContext& context) { return run(*options, command, context); }};
}

Command buildCommand();
Command createCommand();
Command listCommand();
Command infoCommand();
Command extractCommand();
Command verifyCommand();
Command templateCommand();
Command initCommand();
Command noticesCommand();

}  // namespace quorlin
