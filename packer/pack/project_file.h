// quorlin.toml: a project file that holds build's options, each under the
// option's own name ("app" for the application folder), so that a build is
// one command with nothing to remember.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quorlin {

// What a key takes. The keys come from build's own options (the command
// line's table), so a file and a command line never disagree on a name.
enum class ValueKind {
    Text,    // a string
    Path,    // a string naming a file or folder, taken from the file's folder
    Number,  // a whole number
    Flag,    // true or false
    List,    // a list of strings
};

struct ProjectKey {
    std::string name;
    ValueKind kind;
    std::string help;  // what the option does, for the file init writes
};

// One key of the file, its value as the command line would give it: flags
// "true" or "false", numbers in decimal, a path already taken from the
// file's folder, a list as its strings.
struct ProjectSetting {
    std::string key;
    std::vector<std::string> values;
    unsigned line;
};

// The default file name, looked for in the current folder.
constexpr const char* PROJECT_FILE_NAME = "quorlin.toml";

// The settings of a project file's text, in the order they appear. Throws
// PackError with one line "FILE:LINE: ..." for a syntax error, an unknown key
// (with the nearest known name) or a value of the wrong type. file names the
// file in messages and is where relative paths start from.
std::vector<ProjectSetting> parseProjectFile(const std::string& text, const std::filesystem::path& file,
                                             const std::vector<ProjectKey>& keys);

// The same from the file; a file that cannot be read is a PackError too.
std::vector<ProjectSetting> readProjectFile(const std::filesystem::path& file, const std::vector<ProjectKey>& keys);

}  // namespace quorlin
