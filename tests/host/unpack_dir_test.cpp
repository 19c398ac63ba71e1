// The packer's checks of an application's name, its unpack-directory template
// and its version: what is refused, with which message, and how much room the
// unpack directory is given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../packer/pack/launcher_image.h"
#include "../../packer/pack/payload_check.h"
#include "../../packer/pack/payload_writer.h"
#include "../../packer/pe/pe_resources.h"
#include "../../packer/pack/unpack_dir.h"
#include "../../packer/pe/version_resource.h"
#include "../../paths/path_template.h"
#include "../../paths/wide_string.h"
#include "../fake_os/fake_os.h"
#include "test_support.h"

using namespace quorlin;

namespace {

using testsupport::refusal;

// A folder variable counts as FOLDER_VARIABLE_UNITS whichever folder it names and in whatever case
// it is written, because its real length is known only at start. The rest counts unit by unit with
// no closing NUL: "\Quorlin\app" adds 1 + 7 + 1 + 3 = 12.
TEST(UnpackDirectory, TemplatesAcceptedWithTheRoomTheyTake) {
    struct Case {
        std::u16string pathTemplate;
        size_t expandsTo;
    } cases[] = {
        {u"{CACHE_DIR}\\Quorlin\\app", FOLDER_VARIABLE_UNITS + 12},
        {u"{cache_dir}", FOLDER_VARIABLE_UNITS},
        {u"{HOME}\\.app", FOLDER_VARIABLE_UNITS + 5},
        {u"{TEMP}\\My Company\\App\\2.1", FOLDER_VARIABLE_UNITS + 19},
        {u"{PROGRAM_DIR}\\cache", FOLDER_VARIABLE_UNITS + 6},
        {u"C:\\Apps\\Tool", 12},
        {u"d:\\caf\u00e9\\x}", 10},
        {u"\\\\server\\share\\apps", 19},
    };
    for (const Case& c : cases) {
        // Set outside the lambda, so a refused template leaves 0 here and fails the length check
        // as well as the message check.
        size_t expandsTo = 0;
        EXPECT_EQ(refusal([&] { expandsTo = checkUnpackTemplate(c.pathTemplate); }), "") << toUtf8(c.pathTemplate);
        EXPECT_EQ(expandsTo, c.expandsTo) << toUtf8(c.pathTemplate);
    }
}

TEST(UnpackDirectory, TemplatesRefusedWithTheirReason) {
    // Grows in steps of 200 units, a backslash and 199 letters, and stops while still below
    // CHILD_PATH_UNITS, so one more step must reach that limit. The 199 letters keep each folder
    // name under its own limit of 255, which leaves the total length as the only reason to refuse.
    std::u16string longest = u"C:";
    while (longest.size() + 200 < CHILD_PATH_UNITS) longest += u"\\" + std::u16string(199, u'a');
    // Each message is a fragment of the refusal, chosen to tell one rule from another, so a
    // template refused for the wrong reason fails too.
    struct Case {
        std::u16string pathTemplate;
        const char* message;
    } cases[] = {
        {u"{CACHE_DIR}\\{PID}", "uses {PID}: every start"},
        {u"{TEMP}\\run-{time}", "uses {time}: every start"},
        {u"", "must begin with"},
        {u"Apps\\Tool", "must begin with"},
        {u"\\Apps", "must begin with"},
        {u"C:Apps", "must begin with"},
        {u"{PROGRAM}\\x", "the unknown variable {PROGRAM}; a template begins with {CACHE_DIR}"},
        {u"{PROGRAM_BASE}", "the unknown variable {PROGRAM_BASE}"},
        {u"{NOPE}\\x", "the unknown variable {NOPE}"},
        {u"{CACHEDIR}\\x", "the unknown variable {CACHEDIR}; did you mean {CACHE_DIR}?"},
        {u"{Tmp}\\x", "did you mean {TEMP}?"},
        {u"{CACHE_DIR", "without its '}'"},
        {u"{HOME}x", "needs a backslash after its start"},
        {u"{CACHE_DIR}\\{PROGRAM_BASE}", "variable only at its start"},
        {u"{CACHE_DIR}\\a{b", "variable only at its start"},
        {u"{CACHE_DIR}\\..\\x", "'..', which leaves its folder"},
        {u"C:\\Apps\\.\\x", "'.', which leaves its folder"},
        {u"{HOME}\\x\\.. ", "leaves its folder"},
        {u"{CACHE_DIR}\\a\\\\b", "'', which is empty"},
        {u"{CACHE_DIR}\\app\\", "'', which is empty"},
        {u"C:\\", "'', which is empty"},
        {u"\\\\server", "no share"},
        {u"\\\\?\\C:\\x", "'?'"},
        {u"C:\\Apps\\a:b", "may not hold"},
        {u"C:\\Apps\\a/b", "may not hold"},
        {u"C:\\Apps\\tab\there", "may not hold"},
        {u"C:\\Apps\\x.", "ends in a space or a dot"},
        {u"C:\\Apps\\COM1.dir", "reserves for a device"},
        {u"C:\\" + std::u16string(256, u'a'), "255 units"},
        {longest + u"\\" + std::u16string(199, u'a'), "is too long"},
    };
    for (const Case& c : cases) {
        std::string message = refusal([&] { checkUnpackTemplate(c.pathTemplate); });
        // An accepted template yields an empty message, which holds none of the fragments, so
        // acceptance fails here without a check of its own.
        EXPECT_NE(message.find(c.message), std::string::npos) << toUtf8(c.pathTemplate) << ": " << message;
    }
    // The same path without the last step is accepted, which ties the "is too long" case above to
    // that one added folder.
    EXPECT_EQ(refusal([&] { checkUnpackTemplate(longest); }), "");
}

// The packer judges a template as the launcher reads it (the fake system's
// local application data is C:\\Users\\user1\\AppData\\Local): a '{' the
// grammar drops before a folder variable leaves that variable the start,
// and an unknown name is the one the grammar reads. The launcher's text
// "<false>" is a template it cannot expand.
TEST(UnpackDirectory, PackerAndLauncherReadOddTemplatesAlike) {
    // In "{x}{CACHE_DIR}" the first name is closed before the second brace opens, so {x} counts as
    // the start and is refused, although a known folder variable follows it.
    struct Case {
        std::u16string pathTemplate;
        const char* refusal;  // "" when the packer accepts
        std::u16string expanded;
    } cases[] = {
        {u"{a{CACHE_DIR}\\Quorlin\\app", "", u"C:\\Users\\user1\\AppData\\Local\\Quorlin\\app"},
        {u"{{HOME}\\app", "", u"C:\\Users\\user1\\app"},
        {u"{a{b}\\app", "begins with the unknown variable {b};", u"<false>"},
        {u"{x}{CACHE_DIR}\\app", "begins with the unknown variable {x};", u"<false>"},
        {u"{CACHE_DIR}\\app", "", u"C:\\Users\\user1\\AppData\\Local\\app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.pathTemplate));
        std::string message = refusal([&] { checkUnpackTemplate(c.pathTemplate); });
        // The empty case needs its own comparison: a search for "" succeeds in every message and
        // would let a refusal pass.
        if (*c.refusal == 0) EXPECT_EQ(message, "");
        else EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        fake::reset();
        WidePath output;
        size_t rootLength = 0;
        ExpansionResult result = expandPathTemplate(output, c.pathTemplate.c_str(), WIDE_PATH_CAPACITY, nullptr, &rootLength);
        // The output is compared only after DONE; any other result becomes "<false>", so a partly
        // written path is never judged.
        EXPECT_EQ(result == ExpansionResult::DONE ? std::u16string(output) : u"<false>", c.expanded);
        if (*c.refusal == 0) EXPECT_GT(rootLength, 0u);  // what the packer accepts begins with a folder
    }
}

TEST(UnpackDirectory, MainProgramMustFitBesideTheUnpackDirectory) {
    // The one unit taken off is the backslash between folder and name: directory, backslash and a
    // name of this length come to exactly CHILD_PATH_UNITS, and one unit more is refused.
    size_t room = CHILD_PATH_UNITS - 1 - (FOLDER_VARIABLE_UNITS + 12);
    EXPECT_EQ(refusal([&] { checkMainProgramFits(std::u16string(room, u'm'), FOLDER_VARIABLE_UNITS + 12); }), "");
    EXPECT_NE(refusal([&] { checkMainProgramFits(std::u16string(room + 1, u'm'), FOLDER_VARIABLE_UNITS + 12); }), "");
}

// An absolute template fixes the main program's whole path: it must be one
// the system can start from. A folder variable's length is known only at start.
TEST(UnpackDirectory, AbsoluteTemplateLeavesAMainProgramThatStarts) {
    std::u16string folder = u"C:\\Apps\\" + std::u16string(240, u'a');  // 248 units
    // 248 units of folder, a backslash and the 10 units of "main.exexx" make 259, the longest path
    // accepted; the next line's extra x makes 260.
    EXPECT_EQ(refusal([&] { checkMainProgramStarts(u"main.exe" + std::u16string(2, u'x'), folder); }), "");  // 259
    EXPECT_NE(refusal([&] { checkMainProgramStarts(u"main.exe" + std::u16string(3, u'x'), folder); }), "");  // 260
    EXPECT_EQ(refusal([&] { checkMainProgramStarts(std::u16string(300, u'm'), u"{CACHE_DIR}\\App"); }), "");
}

TEST(UnpackDirectory, NamesAndTheirDefault) {
    // The folders before the name go, and so does a final ".exe" in any case, but not one in the
    // middle of the name. A file called just ".exe" keeps its name, since nothing would be left of
    // it.
    EXPECT_EQ(defaultApplicationName("out/My Tool.EXE"), u"My Tool");
    EXPECT_EQ(defaultApplicationName("out/tool.exe.bak"), u"tool.exe.bak");
    EXPECT_EQ(defaultApplicationName("out/.exe"), u".exe");
    EXPECT_EQ(defaultUnpackTemplate(u"My Tool"), u"{CACHE_DIR}\\Quorlin\\My Tool\\{BUILD_ID}");
    // A lone '}' is allowed because only '{' opens a variable; "a{b}" is refused below.
    for (std::u16string name : {u"app", u"My Tool 2", u"caf\u00e9", u"a}b"}) {
        EXPECT_EQ(refusal([&] { checkApplicationName(name); }), "") << toUtf8(name);
    }
    // The vector's type is spelled out because the list mixes literals with a built string, from
    // which a bare braced list cannot deduce one element type.
    for (std::u16string name : std::vector<std::u16string>{u"", u".", u"..", u"a\\b", u"a:b", u"a{b}", u"trailing ", u"nul", u"Con.tool",
                                std::u16string(256, u'n')}) {
        std::string message = refusal([&] { checkApplicationName(name); });
        EXPECT_NE(message.find("--name"), std::string::npos) << toUtf8(name) << ": " << message;
    }
}

TEST(UnpackDirectory, TemplateResourceIsUtf16WithItsNul) {
    // The length is given because the literal holds NUL bytes and would otherwise end after "C".
    // Four units take 8 bytes, low byte first, and the NUL unit takes 2 more.
    EXPECT_EQ(unpackTemplateResource(u"C:\\\u00e9"), std::string("C\0:\0\\\0\xe9\0\0\0", 10));
}

TEST(VersionResource, VersionNumbers) {
    // A missing fourth number becomes 0, while fewer than three are refused below.
    EXPECT_EQ(parseVersion("1.2.3"), (std::array<uint16_t, 4>{1, 2, 3, 0}));
    EXPECT_EQ(parseVersion("0.0.0.65535"), (std::array<uint16_t, 4>{0, 0, 0, 65535}));
    // 65536 is the first value a uint16_t cannot hold, and the twenty nines exceed even 64 bits,
    // so a number that wraps while it is read would show here.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4.5", "1.2.x", "1..3", "1.2.3.", "65536.0.0", "-1.0.0", "1.2.3 ",
                            "99999999999999999999.0.0"}) {
        EXPECT_NE(refusal([&] { parseVersion(bad); }), "") << bad;
    }
}

TEST(VersionResource, TextsTooLongForItsLengthFieldsAreRefused) {
    VersionInfo info;
    // 40,000 characters would fit a 16-bit count of units, but as UTF-16 they take 80,000 bytes,
    // more than the 65,535 a 16-bit length in bytes can express.
    info.description = std::string(40000, 'd');
    EXPECT_NE(refusal([&] { versionResource(info); }).find("too long"), std::string::npos);
}

// What verify judges of an executable: the template its launcher carries,
// and how much room that leaves for the main program.
TEST(UnpackDirectory, VerifyReadsTheCarriedTemplateAsTheLauncherDoes) {
    const std::string fixture = testsupport::peFixture();
    if (fixture.empty()) GTEST_SKIP() << "QUORLIN_PE_FIXTURE is not set";
    auto carrying = [&](const std::string& data) { return testsupport::withRcdata(fixture, 28, data); };
    // No template resource, or bytes that are no executable at all, gives nullopt rather than a
    // refusal; only a resource that is present but unusable is refused.
    EXPECT_EQ(carriedUnpackTemplate(carriedResources(fixture)), std::nullopt);
    EXPECT_EQ(carriedUnpackTemplate(carriedResources("QZY and a payload")), std::nullopt);
    EXPECT_EQ(carriedUnpackTemplate(carriedResources(carrying(unpackTemplateResource(u"C:\\A") + "junk"))), u"C:\\A");
    // In order: no NUL unit, an odd number of bytes although a NUL unit is among them, an empty
    // template, no bytes at all, and 4,100 units before the NUL, too many for a template.
    for (const std::string& unusable : {std::string("C\0:\0", 4), std::string("C\0\0\0\0", 5), std::string(2, '\0'),
                                        std::string(), std::string(8200, 'a') + std::string(2, '\0')}) {
        EXPECT_NE(refusal([&] { carriedUnpackTemplate(carriedResources(carrying(unusable))); }).find("cannot be used"), std::string::npos);
    }
}

// This bound also measures templates the packer's check refuses, such as one with {PID}, for which
// it allows 10 units, or {time}, for which it allows 20. In the last case the lone '}' counts as
// itself and the unclosed "{unfinished" adds nothing, which leaves the 6 units of "C:\a}b".
TEST(UnpackDirectory, ExpansionBoundOfAnyTemplateTheLauncherExpands) {
    struct Case {
        std::u16string pathTemplate;
        size_t units;
    } cases[] = {
        {u"C:\\A", 4},
        {u"{CACHE_DIR}\\Quorlin\\app", FOLDER_VARIABLE_UNITS + 12},
        {u"{TEMP}\\{PID}-{time}", FOLDER_VARIABLE_UNITS + 1 + 10 + 1 + 20},
        {u"{PROGRAM_BASE}.cache", FOLDER_VARIABLE_UNITS + 6},
        {u"x{a{HOME}", 1 + FOLDER_VARIABLE_UNITS},  // a second "{" restarts the name
        {u"C:\\a}b{unfinished", 6},
    };
    for (const Case& c : cases) EXPECT_EQ(expansionUnitsAtMost(c.pathTemplate), c.units) << toUtf8(c.pathTemplate);
    // An unknown name has no length to count, so it is refused by name instead of being taken as
    // 0.
    EXPECT_NE(refusal([] { expansionUnitsAtMost(u"{CACHE_DIR}\\{NOPE}"); }).find("{NOPE}"), std::string::npos);

    // A main program's name that fits beside "C:\A" but not beside the room
    // kept for a payload without a template.
    PackOptions options;
    options.level = 1;
    std::string payload = writePayload({{std::u16string(1000, u'm'), {}, std::string("main")}}, options);
    // 4 units of folder, a backslash and 1,000 of name make 1,005, which fits; without the second
    // argument the same payload is judged against the larger room and refused.
    EXPECT_EQ(refusal([&] { verifyPayload(payload, expansionUnitsAtMost(u"C:\\A")); }), "");
    EXPECT_NE(refusal([&] { verifyPayload(payload); }).find("too long"), std::string::npos);
}

}  // namespace
