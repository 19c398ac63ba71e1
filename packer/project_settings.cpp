#include "project_settings.h"

#include "text/display_text.h"
#include "text/pack_error.h"
#include "usage_error.h"

namespace quorlin {

std::vector<ProjectKey> projectKeys(const CLI::App& build) {
    std::vector<ProjectKey> keys;
    for (const CLI::Option* option : build.get_options()) {
        if (option->get_positional()) {
            keys.push_back({"app", ValueKind::Path, option->get_description()});
            continue;
        }
        const std::string name = option->get_lnames().front();
        if (name == "help" || name == "config" || name == "version") continue;
        // The type name without the checks' words CLI11 adds after a ':'.
        const std::string typeName = option->get_type_name(), type = typeName.substr(0, typeName.find(':'));
        // A list before a flag: --arg, which takes its own value, is an
        // option without one to CLI11.
        ValueKind kind = option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll ? ValueKind::List
                         : option->get_expected_max() == 0                                     ? ValueKind::Flag
                         : type == "N"                                                         ? ValueKind::Number
                         : type.rfind("FILE", 0) == 0                                          ? ValueKind::Path
                                                                                               : ValueKind::Text;
        keys.push_back({name, kind, option->get_description()});
    }
    return keys;
}

std::filesystem::path applyProjectFile(CLI::App& build, const std::string& config, bool folderOrPayload,
                                       FixedArguments& arguments) {
    std::filesystem::path file = pathFromUtf8(config);
    if (config.empty()) {
        // A folder or payload on the command line is a build of its own: a
        // quorlin.toml that happens to lie in the current folder stays unread.
        if (folderOrPayload) return {};
        file = PROJECT_FILE_NAME;
        std::error_code error;
        if (!std::filesystem::exists(file, error)) {
            throw UsageError("build", "APP_DIR is required (or --payload FILE, or a quorlin.toml in the current "
                                      "folder: quorlin-pack init APP_DIR writes one)");
        }
    }
    std::vector<ProjectSetting> settings;
    try {
        settings = readProjectFile(file, projectKeys(build));
    } catch (const PackError& error) {
        throw UsageError("build", error.what());
    }
    // One kind, console or windowed: the command line's choice wins over
    // either key of the file.
    const bool kindGiven = build.get_option("--console")->count() + build.get_option("--windowed")->count() > 0;
    bool console = false, windowed = false;
    for (const ProjectSetting& setting : settings) {
        if (setting.key == "arg") {
            // Taken as they are, as the command line's are: an empty one
            // stays an argument, which an option parser would drop.
            if (!arguments.given) arguments.values = setting.values;
            continue;
        }
        CLI::Option* option = build.get_option(setting.key == "app" ? "APP_DIR" : "--" + setting.key);
        // An empty list sets what leaving the key out sets.
        if (setting.values.empty() || option->count() > 0 ||
            ((setting.key == "console" || setting.key == "windowed") && kindGiven)) {
            continue;
        }
        try {
            option->add_result(setting.values);
            option->run_callback();
        } catch (const CLI::ParseError& error) {
            // The check's words, after the key and line instead of "--key: ".
            std::string message = error.what();
            if (message.rfind(option->get_name() + ": ", 0) == 0) message.erase(0, option->get_name().size() + 2);
            throw UsageError("build", displayPath(file) + ":" + std::to_string(setting.line) + ": " + setting.key +
                                          ": " + message);
        }
        if (setting.key == "console") console = setting.values == std::vector<std::string>{"true"};
        if (setting.key == "windowed") windowed = setting.values == std::vector<std::string>{"true"};
    }
    if (console && windowed) {
        throw UsageError("build", displayPath(file) + ": console and windowed exclude each other");
    }
    return file;
}

}  // namespace quorlin
