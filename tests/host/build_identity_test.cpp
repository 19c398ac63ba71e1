// The build identity, the application resource the launcher reads it from,
// the packing-time template variables and the names kept for the launcher.
#include <gtest/gtest.h>

#include "../../packer/pack/build_identity.h"
#include "../../packer/pack/payload_writer.h"
#include "../../packer/pack/unpack_dir.h"
#include "../../payload/build_record_format.h"
#include "test_support.h"

using namespace quorlin;

namespace {

// Packs the entries and takes the identity from the finished payload, so a level or thread count
// could change it only through the bytes writePayload produces.
uint64_t identityOf(const std::vector<PackEntry>& entries, int level, int threads) {
    PackOptions options;
    options.level = level;
    options.threads = threads;
    return buildIdentity(writePayload(entries, options));
}

using testsupport::refusal;

// The order matters: the changes below pick entries by index, 1 for lib\a.dll and 2 for lib\b.dll.
const std::vector<PackEntry> TREE = {{u"main.exe", {}, "MZ main"}, {u"lib\\a.dll", {}, "ab"}, {u"lib\\b.dll", {}, "c"}};

TEST(BuildIdentity, DependsOnTheContentOnly) {
    uint64_t identity = identityOf(TREE, 3, 0);
    EXPECT_EQ(identityOf(TREE, 19, 0), identity);
    EXPECT_EQ(identityOf(TREE, 1, 2), identity);
    // The text has a fixed width of sixteen lower-case digits, so a leading zero is kept.
    EXPECT_EQ(buildIdentityText(0x0123456789abcdefull), "0123456789abcdef");

    struct Change {
        const char* what;
        size_t entry;
        std::u16string name;
        std::string data;
    } changes[] = {
        {"one byte", 1, u"lib\\a.dll", "aB"},
        {"a name", 2, u"lib\\c.dll", "c"},
        {"a name's case", 2, u"lib\\B.dll", "c"},
        {"a byte moved to the next file", 1, u"lib\\a.dll", "a"},
    };
    // Each row starts from a fresh copy of TREE and replaces both name and data, so a row must
    // repeat whichever of the two it leaves alone.
    for (const Change& change : changes) {
        std::vector<PackEntry> changed = TREE;
        changed[change.entry].name = change.name;
        changed[change.entry].data = change.data;
        // A row describes one entry, so the receiving file is set here. "ab" and "c" become "a"
        // and "bc": joined, both give "abc", and only the boundary between the files tells them
        // apart.
        if (std::string(change.what) == "a byte moved to the next file") changed[2].data = "bc";
        EXPECT_NE(identityOf(changed, 3, 0), identity) << change.what;
    }
}

TEST(BuildIdentity, ApplicationResourceReadsBack) {
    std::string bytes = applicationResource(u"My App", 0x8b8f53bb51a9c2efull, 2);
    ApplicationIdentity identity{};
    ASSERT_TRUE(parseApplicationResource((const uint8_t*)bytes.data(), bytes.size(), &identity));
    EXPECT_EQ(identity.buildId, 0x8b8f53bb51a9c2efull);
    EXPECT_EQ(identity.keepVersions, 2u);
    EXPECT_EQ(std::u16string(identity.name), u"My App");
    // The extra unit holds the terminator, which the string comparison below relies on.
    char16_t text[BUILD_ID_UNITS + 1];
    formatBuildId(identity.buildId, text);
    EXPECT_EQ(std::u16string(text), u"8b8f53bb51a9c2ef");

    // What the launcher must not read: each leaves identity untouched.
    std::string cut = bytes.substr(0, bytes.size() - 1), longer = bytes + "xx", magic = bytes;
    magic[3] = 'X';
    // The length 3 is passed because a string built from the bare literal would stop at the zero
    // unit and hold only "a".
    std::string empty = applicationResource(u"", 1, 2), nul = applicationResource(std::u16string(u"a\0b", 3), 1, 2);
    for (const std::string& bad : {cut, longer, magic, empty, nul, std::string("QZAP")}) {
        ApplicationIdentity untouched{};
        EXPECT_FALSE(parseApplicationResource((const uint8_t*)bad.data(), bad.size(), &untouched));
        // The identifiers written above are nonzero, so a zero here shows that a refused parse
        // stored none.
        EXPECT_EQ(untouched.buildId, 0u);
    }
}

TEST(BuildIdentity, PackingTimeVariables) {
    EXPECT_EQ(defaultUnpackTemplate(u"app"), u"{CACHE_DIR}\\Quorlin\\app\\{BUILD_ID}");
    // \Quorlin\app is 12 units, and the last backslash with sixteen digits is 17.
    EXPECT_EQ(checkUnpackTemplate(u"{CACHE_DIR}\\Quorlin\\app\\{BUILD_ID}"), FOLDER_VARIABLE_UNITS + 12 + 17);
    EXPECT_EQ(checkUnpackTemplate(u"C:\\Apps\\v{version}\\{Build_Id}", std::string("2.1.0")), 8u + 6 + 17);
    EXPECT_NE(refusal([] { checkUnpackTemplate(u"C:\\Apps\\{VERSION}"); }).find("no --version is given"),
              std::string::npos);
    EXPECT_NE(refusal([] { checkUnpackTemplate(u"C:\\Apps\\{BUILD_ID"); }).find("may use a folder variable only"),
              std::string::npos);
    EXPECT_NE(refusal([] { checkUnpackTemplate(u"C:\\Apps\\{BUILD_ID}{HOME}"); }).find("may use a folder variable only"),
              std::string::npos);

    // The folder variable stays in the text; only the build identity and the version are filled
    // in.
    EXPECT_EQ(replacePackingVariables(u"{CACHE_DIR}\\A\\{build_id}\\v{VERSION}", 0x0123456789abcdefull, "1.2"),
              u"{CACHE_DIR}\\A\\0123456789abcdef\\v1.2");
    // Read by the grammar: what it drops around a name is written as it stands.
    EXPECT_EQ(replacePackingVariables(u"{a{CACHE_DIR}\\x{y{BUILD_ID}}{VERSION", 0x0123456789abcdefull, "1.2"),
              u"{a{CACHE_DIR}\\x{y0123456789abcdef}{VERSION");
    // True needs the variable to be the whole last component with a folder before it. A prefix
    // such as x or {a, a further component, a stray closing brace or the variable standing alone
    // gives false.
    struct Case {
        std::u16string pathTemplate;
        bool endsWithBuildId;
    } cases[] = {
        {u"{CACHE_DIR}\\Quorlin\\app\\{BUILD_ID}", true},
        {u"C:\\Apps\\{build_id}", true},
        {u"C:\\Apps\\x{BUILD_ID}", false},
        {u"C:\\Apps\\{BUILD_ID}\\x", false},
        {u"C:\\Apps\\{VERSION}", false},
        {u"C:\\Apps\\{a{BUILD_ID}", false},
        {u"{BUILD_ID}", false},
        {u"C:\\Apps\\{BUILD_ID}}", false},
    };
    for (const Case& c : cases) EXPECT_EQ(endsWithBuildId(c.pathTemplate), c.endsWithBuildId) << toUtf8(c.pathTemplate);
}

TEST(BuildIdentity, NamesKeptForTheLauncherAreRefused) {
    // The match ignores letter case and also covers a folder whose name begins with the kept
    // prefix.
    for (std::u16string name : {u".quorlin-record", u".Quorlin-In-Use", u".quorlin-x\\file.txt"}) {
        std::vector<PackEntry> entries = {{u"main.exe", {}, "m"}, {name, {}, "x"}};
        EXPECT_NE(refusal([&] { checkEntryNames(entries); }).find("keeps for its own files"), std::string::npos)
            << toUtf8(name);
    }
    // Only the top level is reserved, so the same name inside sub passes, and .quorlinish passes
    // because it lacks the hyphen that ends the prefix.
    std::vector<PackEntry> inSubfolder = {{u"main.exe", {}, "m"}, {u"sub\\.quorlin-record", {}, "x"},
                                          {u".quorlinish", {}, "y"}};
    EXPECT_EQ(refusal([&] { checkEntryNames(inSubfolder); }), "");
}

}  // namespace
