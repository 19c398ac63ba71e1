// quorlin-pack: packs an application folder into one executable (or into a
// payload), and lists, shows, extracts and verifies what a payload carries.
// The command line is parsed by CLI11: --opt=value, "--", short aliases, and
// one line with exit code 2 for every usage error. Each command lives in its
// own file (command.h); this one holds their table and dispatches.
#include "pack_main.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "help.h"
#include "pack/library_versions.h"
#include "pack/progress.h"
#include "text/display_text.h"
#include "text/nearest_name.h"
#include "usage_error.h"

using namespace quorlin;

#include "quorlin_version.h"

namespace {

// In the order the overview lists them.
std::vector<Command> commandTable() {
    return {buildCommand(),  createCommand(), listCommand(),     infoCommand(),
            extractCommand(), verifyCommand(), templateCommand(), initCommand(), noticesCommand()};
}

int run(const std::string& self, std::vector<std::string> args) {
    std::vector<Command> commands = commandTable();
    std::vector<std::string> names;
    for (const Command& command : commands) names.push_back(command.name);
    if (args.empty()) {
        std::string list;
        for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
        throw UsageError("", "no command given; the commands are " + list);
    }
    takeHelpCommand(args);
    if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
        std::find(names.begin(), names.end(), args[0]) == names.end()) {
        std::string message = "unknown command '" + escapeBytes(args[0]) + "'";
        if (auto nearest = nearestName(args[0], names)) message += "; did you mean '" + *nearest + "'?";
        throw UsageError("", message);
    }
    CLI::App app(OVERVIEW, "quorlin-pack");
    app.formatter(helpFormatter());
    // A path such as /tmp/app is an argument, never a /option (CLI11's default on Windows).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("quorlin-pack ") + QUORLIN_VERSION);
    app.require_subcommand(1, 1);
    CommandContext context{self, {args.rbegin(), args.rend()}, {}};  // CLI11 takes the words last first
    context.unread = context.given;
    for (Command& command : commands) command.addOptions(*app.add_subcommand(command.name), context);
    try {
        app.parse(context.unread);
    } catch (const CLI::CallForHelp&) {
        printHelp(app);
        return 0;
    } catch (const CLI::CallForVersion&) {
        // The packer's version first, then the libraries that shape what it writes.
        printf("quorlin-pack %s\n%s", QUORLIN_VERSION, libraryVersions().c_str());
        return 0;
    } catch (const CLI::ParseError& error) {
        throw usageErrorOf(app, error);
    }
    // Exactly one command of the table was named (require_subcommand).
    CLI::App& chosen = *app.get_subcommands().front();
    Command& command = *std::find_if(commands.begin(), commands.end(),
                                     [&](const Command& each) { return each.name == chosen.get_name(); });
    return command.run(chosen, context);
}

}  // namespace

int runPacker(const std::string& self, const std::vector<std::string>& args) {
    try {
        return run(self, args);
    } catch (const UsageError& error) {
        printUsageError(error);
        return USAGE_ERROR;
    } catch (const RefusedOutput& error) {
        fprintf(stderr, "quorlin-pack: %s\n", error.what());
        return USAGE_ERROR;
    } catch (const std::filesystem::filesystem_error& error) {
        // The system's words for a path, without the library's prefix.
        endProgressLine();
        std::string where = error.path1().empty() ? "" : displayPath(error.path1()) + ": ";
        fprintf(stderr, "quorlin-pack: %s%s\n", where.c_str(), error.code().message().c_str());
        return 1;
    } catch (const std::exception& error) {
        endProgressLine();
        fprintf(stderr, "quorlin-pack: %s\n", error.what());
        return 1;
    }
}
