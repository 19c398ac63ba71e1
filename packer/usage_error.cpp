/*
 * Turns a command line CLI11 rejected into one line for the user. usageErrorOf finds the command
 * concerned and sends leftover arguments through unexpected, which may add a hint from
 * nearestName; other messages keep CLI11's text. printUsageError then writes the result with the
 * matching help command.
 */
#include "usage_error.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "text/display_text.h"
#include "text/nearest_name.h"

namespace quorlin {

void printUsageError(const UsageError& error) {
    const std::string& command = error.command;
    std::string help = command.empty() ? "quorlin-pack --help" : "quorlin-pack " + command + " --help";
    // The temporary string behind c_str() lives until the whole fprintf call has ended, so the
    // pointer stays valid for it.
    fprintf(stderr, "quorlin-pack: %s%s (see '%s')\n", command.empty() ? "" : (command + ": ").c_str(), error.what(),
            help.c_str());
}

// CLI11's "The following arguments were not expected: ..." in our words,
// with the nearest option for an unknown one.
static std::string unexpected(const CLI::App& command, const std::string& message) {
    // The words after the colon; an option among them is the likelier mistake.
    std::string list = message.substr(message.find(": ") + 2), first;
    for (size_t start = 0; start < list.size();) {
        size_t end = std::min(list.find(' ', start), list.size());
        std::string word = list.substr(start, end - start);
        // The first word stands until a word with a dash replaces it, so "foo --bar" reports
        // --bar. A lone "-" does not count as an option.
        if (first.empty() || (word.size() > 1 && word[0] == '-' && first[0] != '-')) first = word;
        start = end + 1;
    }
    if (first.empty() || first[0] != '-') return "unexpected argument '" + escapeBytes(first) + "'";
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        // CLI11 keeps long names without their dashes; they are put back so that both sides of the
        // comparison have them.
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    std::string text = "unknown option " + escapeBytes(first.substr(0, first.find('=')));
    if (auto nearest = nearestName(first.substr(0, first.find('=')), names)) text += "; did you mean " + *nearest + "?";
    return text;
}

UsageError usageErrorOf(const CLI::App& app, const CLI::ParseError& error) {
    // Without a subcommand the application itself is used, and the empty command name makes the
    // message point to the general help.
    const CLI::App* at = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    std::string command = at == &app ? "" : at->get_name();
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) return UsageError(command, unexpected(*at, error.what()));
    return UsageError(command, error.what());
}

}  // namespace quorlin
