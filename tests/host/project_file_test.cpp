// quorlin.toml as the packer reads it: each key's value as the command line
// would give it, paths from the file's folder, and one line for each fault.
#include <gtest/gtest.h>

#include "../../packer/pack/project_file.h"
#include "../../packer/text/pack_error.h"
#include "scratch_folder.h"

using namespace quorlin;

namespace {

const std::vector<ProjectKey> KEYS = {
    {"app", ValueKind::Path, ""},      {"main", ValueKind::Text, ""},  {"icon", ValueKind::Path, ""},
    {"level", ValueKind::Number, ""},  {"console", ValueKind::Flag, ""}, {"exclude", ValueKind::List, ""},
    {"arg", ValueKind::List, ""},
};

TEST(ProjectFile, TakesEachKindAndPathsFromTheFilesFolder) {
    std::vector<ProjectSetting> settings = parseProjectFile(
        "main = 'bin/app.exe'   # relative to app, not to the file\n"
        "app = \"stage\"\n"
        "icon = \"/abs/app.ico\"\n"
        "level = 7\n"
        "console = false\n"
        "exclude = [\"*.pdb\",\n  \"logs/**\"]\n"
        "arg = []\n",
        "/work/project/quorlin.toml", KEYS);
    // In the file's order: the first fault in a file is the one reported.
    struct Expected {
        const char* key;
        std::vector<std::string> values;
        unsigned line;
    } expected[] = {
        {"main", {"bin/app.exe"}, 1}, {"app", {"/work/project/stage"}, 2}, {"icon", {"/abs/app.ico"}, 3},
        {"level", {"7"}, 4},         {"console", {"false"}, 5},           {"exclude", {"*.pdb", "logs/**"}, 6},
        {"arg", {}, 8},
    };
    ASSERT_EQ(settings.size(), std::size(expected));
    for (size_t i = 0; i < settings.size(); i++) {
        EXPECT_EQ(settings[i].key, expected[i].key);
        EXPECT_EQ(settings[i].values, expected[i].values) << settings[i].key;
        EXPECT_EQ(settings[i].line, expected[i].line) << settings[i].key;
    }
    // A file named without a folder: its paths stay relative to the current folder.
    EXPECT_EQ(parseProjectFile("app = 'stage'", "quorlin.toml", KEYS).front().values.front(), "stage");
}

TEST(ProjectFile, EachFaultIsOneLineWithTheKeysLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"app = 'a'\n\nlevle = 3\n", "p/quorlin.toml:3: unknown key 'levle'; did you mean 'level'?"},
        {"compression = 3\n", "p/quorlin.toml:1: unknown key 'compression'"},
        {"[build]\nlevel = 3\n", "p/quorlin.toml:1: unknown key 'build'"},  // no sections: keys at the top
        {"level = \"19\"\n", "p/quorlin.toml:1: level takes a whole number, not text"},
        {"level = 1.5\n", "p/quorlin.toml:1: level takes a whole number, not a number with a fraction"},
        {"console = 'yes'\n", "p/quorlin.toml:1: console takes true or false, not text"},
        {"exclude = '*.pdb'\n", "p/quorlin.toml:1: exclude takes a list of strings, not text"},
        {"arg = ['a',\n  2]\n", "p/quorlin.toml:2: arg takes a list of strings, not a whole number"},
        {"main = ['a.exe']\n", "p/quorlin.toml:1: main takes text, not a list"},
        {"app = 3\n", "p/quorlin.toml:1: app takes text, not a whole number"},
        // The first fault in the file, whatever the keys' names.
        {"zzz = 1\naaa = 2\n", "p/quorlin.toml:1: unknown key 'zzz'"},
    };
    for (const Case& c : cases) {
        try {
            parseProjectFile(c.text, "p/quorlin.toml", KEYS);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const PackError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.text;
        }
    }
    // A syntax error names its line too, in the parser's words.
    try {
        parseProjectFile("app = 'a'\nlevel = \n", "p/quorlin.toml", KEYS);
        ADD_FAILURE() << "accepted a key without a value";
    } catch (const PackError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("p/quorlin.toml:2: ", 0), 0u) << error.what();
    }
}

TEST(ProjectFile, AFileThatCannotBeReadIsAnError) {
    Scratch scratch;
    EXPECT_THROW(readProjectFile(scratch.path / "missing.toml", KEYS), PackError);
    EXPECT_EQ(readProjectFile(scratch.write("quorlin.toml", "level = 3\n"), KEYS).front().values,
              std::vector<std::string>{"3"});
}

}  // namespace
