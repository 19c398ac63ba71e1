// What the packer's options mean: --exclude patterns against entry names,
// and the nearest-name hints of its messages.
#include <gtest/gtest.h>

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

}  // namespace
