// What the packer's options mean: --exclude patterns against entry names,
// the nearest-name hints of its messages, and build's --arg, whose value
// may be anything, read among the other options.
#include <gtest/gtest.h>

#include "../../packer/fixed_argument_option.h"
#include "../../packer/pack/exclude_pattern.h"
#include "../../packer/text/nearest_name.h"

using namespace quorlin;

namespace {

TEST(ExcludePatterns, MatchNamesPathsAndFolders) {
    struct Case {
        const char* pattern;
        const char16_t* name;  // as stored: '\' between folders
        bool excluded;
    } cases[] = {
        // No '/': a name in any folder.
        {"*.pdb", u"app.pdb", true},
        {"*.pdb", u"lib\\deep\\x.PDB", true},  // case ignored
        {"*.pdb", u"lib\\x.pdb.keep", false},
        {"x?.log", u"logs\\x1.log", true},
        {"x?.log", u"logs\\x12.log", false},
        {"cache", u"cache\\a\\b.bin", true},    // a folder: everything below
        {"cache", u"data\\cache\\b.bin", true},
        {"cache", u"data\\cached\\b.bin", false},
        {"*", u"a\\b", true},
        // With '/': the path from the top.
        {"docs/*.md", u"docs\\readme.md", true},
        {"docs/*.md", u"docs\\sub\\readme.md", false},  // '*' stays within a name
        {"docs/*.md", u"other\\docs\\readme.md", false},
        {"docs/**/*.md", u"docs\\readme.md", true},  // '**' is any number of folders, none too
        {"docs/**/*.md", u"docs\\a\\b\\readme.md", true},
        {"**/cache/**", u"x\\y\\cache\\z", true},
        {"**/cache/**", u"cache\\z", true},
        {"**/cache/**", u"x\\cachet\\z", false},
        {"logs/", u"logs\\today.txt", true},   // a trailing '/' names the folder
        {"./logs", u"logs\\today.txt", true},
        {"lib\\*.dll", u"lib\\a.dll", true},    // '\' taken as '/'
        {"lib/a*", u"lib\\b\\a.dll", false},
        {"lib/**", u"lib\\b\\a.dll", true},
        {"lib/**", u"library\\a.dll", false},
        {"**", u"anything\\at\\all", true},
        {"\u00e9t\u00e9/*", u"\u00c9T\u00c9\\x", true},  // case folded beyond ASCII
    };
    for (const Case& c : cases) {
        ExcludePatterns patterns({c.pattern});
        EXPECT_EQ(patterns.excludes(c.name), c.excluded) << c.pattern;
    }
    ExcludePatterns none({});
    EXPECT_FALSE(none.excludes(u"a"));
    ExcludePatterns two({"*.pdb", "logs"});
    ASSERT_NE(two.matching(u"logs\\a.txt"), nullptr);
    EXPECT_EQ(*two.matching(u"logs\\a.txt"), "logs");
}

TEST(NearestName, SuggestsOnlyWhatIsClose) {
    std::vector<std::string> commands = {"build", "create", "list", "extract", "verify", "template"};
    EXPECT_EQ(nearestName("bild", commands), "build");
    EXPECT_EQ(nearestName("BUILD", commands), "build");
    EXPECT_EQ(nearestName("tempalte", commands), "template");
    EXPECT_EQ(nearestName("zzz", commands), std::nullopt);
    EXPECT_EQ(nearestName("x", {}), std::nullopt);
    EXPECT_EQ(nearestName("CACHEDIR", {"CACHE_DIR", "HOME", "TEMP", "PROGRAM_DIR"}), "CACHE_DIR");
}

// A command as build has it around --arg: a folder, a flag, and an option
// with a value; the line parsed as quorlin-pack parses it.
struct ParsedArguments {
    FixedArguments arguments;
    std::string folder, name;
    bool quiet = false;
};

ParsedArguments parseArguments(const std::vector<std::string>& words) {
    ParsedArguments parsed;
    CLI::App app;
    CLI::App* build = app.add_subcommand("build");
    std::vector<std::string> line = {"build"};
    line.insert(line.end(), words.begin(), words.end());
    CommandContext context{"quorlin-pack", {line.rbegin(), line.rend()}, {}};
    context.unread = context.given;
    build->add_option("APP_DIR", parsed.folder);
    build->add_flag("-q,--quiet", parsed.quiet);
    build->add_option("--name", parsed.name);
    addFixedArgumentOption(*build, parsed.arguments, context, "");
    app.parse(context.unread);
    return parsed;
}

TEST(FixedArgumentOption, TakesAnyValueInOrderAmongTheOtherOptions) {
    using Words = std::vector<std::string>;
    struct Case {
        Words words;
        Words arguments;
        bool quiet;
    } cases[] = {
        {{"--arg", "x"}, {"x"}, false},
        {{"--arg", ""}, {""}, false},
        {{"--arg="}, {""}, false},
        {{"--arg=", "-q"}, {""}, true},  // an empty value after '=' takes no word
        {{"--arg", "-q"}, {"-q"}, false},  // a word like an option is the value
        {{"--arg=-v"}, {"-v"}, false},
        {{"--arg", "--"}, {"--"}, false},
        {{"--arg=--"}, {"--"}, false},
        {{"--arg", "--arg"}, {"--arg"}, false},
        {{"--arg", "--arg=x"}, {"--arg=x"}, false},
        {{"--arg=a=b"}, {"a=b"}, false},
        {{"--arg", "[a,b]"}, {"[a,b]"}, false},
        {{"-q-arg", "v"}, {"v"}, true},  // CLI11 splits "-q-arg" into -q and --arg
        {{"-q-arg=v", "w"}, {"v"}, true},  // w is the folder
        {{"--arg", "a", "-q", "--arg=b", "--name", "n", "--arg", "c", "app"}, {"a", "b", "c"}, true},
        {{"app"}, {}, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words) line += "'" + word + "' ";
        ParsedArguments parsed;
        try {
            parsed = parseArguments(c.words);
        } catch (const CLI::ParseError& error) {
            ADD_FAILURE() << line << ": " << error.what();
            continue;
        }
        EXPECT_EQ(parsed.arguments.values, c.arguments) << line;
        EXPECT_EQ(parsed.arguments.given, !c.arguments.empty()) << line;
        EXPECT_EQ(parsed.quiet, c.quiet) << line;
    }
    ParsedArguments interleaved = parseArguments({"--arg", "a", "-q", "--arg=b", "--name", "n", "--arg", "c", "app"});
    EXPECT_EQ(interleaved.name, "n");
    EXPECT_EQ(interleaved.folder, "app");
    EXPECT_EQ(parseArguments({"-q-arg=v", "w"}).folder, "w");
}

TEST(FixedArgumentOption, NeedsAValueAndIsNotAnOptionAfterTheMark) {
    try {
        parseArguments({"app", "--arg"});
        ADD_FAILURE() << "--arg without a value accepted";
    } catch (const CLI::ArgumentMismatch& error) {
        EXPECT_STREQ(error.what(), "--arg: 1 required VALUE missing");
    }
    // After "--" every word is an argument of the command: one too many here.
    EXPECT_THROW(parseArguments({"app", "--", "--arg", "x"}), CLI::ExtrasError);
    EXPECT_THROW(parseArguments({"--arg", "x", "--", "app", "--arg=y"}), CLI::ExtrasError);
}

}  // namespace
