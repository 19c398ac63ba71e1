/*
 * Shapes CLI11's help texts and decides which one is printed. The formatter relies on each
 * command's description beginning with its usage line, which it shows in place of CLI11's own.
 * takeHelpCommand has to change the words before they are parsed, while printHelp needs the parse
 * done, as it asks CLI11 which command was met.
 */
#include "help.h"

#include <cstdio>

namespace quorlin {

const char* const OVERVIEW =
    "usage: quorlin-pack <command> [options]\n"
    "\n"
    "Packs an application (its main program, libraries and data files) into one\n"
    "executable for Windows x64 or Linux x86-64 that unpacks it into a per-user\n"
    "cache and runs it. One packer, on either system, makes executables for both.\n"
    "\n"
    "  quorlin-pack <command> --help   what a command does, and its options\n"
    "  quorlin-pack --version          the version of quorlin-pack and of the\n"
    "                                  libraries that shape what it writes";

namespace {

// The description begins with the command's usage line, so the help's first
// line is "usage: quorlin-pack COMMAND ...", as it always was.
class Help : public CLI::Formatter {
public:
    Help() { column_width(26); }
    std::string make_usage(const CLI::App*, std::string) const override { return "\n"; }
    // The overview lists each command with its usage line alone.
    std::string make_subcommand(const CLI::App* command) const override {
        // 7 is the length of "usage: ", which every description must begin with; the rest of the
        // first line is kept, so init gives "  quorlin-pack init APP_DIR [--force]".
        std::string description = command->get_description();
        return "  " + description.substr(7, description.find('\n') - 7) + "\n";
    }
    // Wrapped to an 80-column terminal; CLI11 indents each new line.
    std::string make_option_desc(const CLI::Option* option) const override {
        std::string text = CLI::Formatter::make_option_desc(option), wrapped, line;
        // 80 less the 26 columns of option names leaves 54.
        const size_t width = 80 - get_column_width();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            std::string word = text.substr(start, end - start);
            // The 1 is the joining space: after 50 characters a word of 3 still fits, one of 4
            // starts a new line. A word longer than the width is not cut but gets a line of its
            // own.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                wrapped += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            start = end + 1;
        }
        return wrapped + line;
    }
};

}  // namespace

std::shared_ptr<CLI::Formatter> helpFormatter() { return std::make_shared<Help>(); }

void takeHelpCommand(std::vector<std::string>& args) {
    // Only the first word counts, so a folder named help after a command stays as it is.
    if (args.empty() || args[0] != "help") return;
    args.erase(args.begin());
    args.push_back("--help");
}

void printHelp(const CLI::App& app) {
    const CLI::App* asked = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    fputs(asked->help().c_str(), stdout);
}

}  // namespace quorlin
