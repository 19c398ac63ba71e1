// The child's arguments and the length of their command line.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../../launcher/command_line.h"
#include "../../launcher/fixed_arguments.h"
#include "../../packer/pack/fixed_arguments.h"
#include "../../payload/unpack.h"
#include "../../paths/wide_string.h"
#include "../fake_os/fake_os.h"
#include "test_support.h"

namespace {

// Every test here uses the same launcher path.
const std::u16string LAUNCHER = u"C:\\Program Files\\App\\app.exe";
const size_t QUOTED_LAUNCHER = LAUNCHER.size() + 2;
WidePath appDirectory;  // what {APP_DIR} in the fixed arguments stands for
ChildArguments child;   // large: kept off the stack
FixedArguments fixed;   // as the start holds them: none until a test reads them

// The child's arguments built from the launcher's own, and the command line
// Windows starts the child with.
struct Built {
    CommandLineBuild result;
    size_t units;
    int32_t systemError;
    std::vector<std::u16string> arguments;
    std::u16string line;
};

Built build(const std::vector<std::u16string>& own) {
    std::vector<const char16_t*> pointers;
    for (const std::u16string& argument : own) pointers.push_back(argument.c_str());
    LauncherArguments launcher = {u"app", pointers.empty() ? nullptr : pointers.data(), (int)pointers.size(), 8};
    Built built = {};
    built.result = buildChildArguments(&child, &launcher, &fixed, appDirectory, &built.units, &built.systemError);
    if (built.result != COMMAND_LINE_BUILT) return built;
    for (uint32_t i = 0; i < child.count; i++) built.arguments.push_back(child.vector[i]);
    EXPECT_EQ(child.vector[child.count], nullptr);
    std::vector<char16_t> line(CHILD_COMMAND_LINE_CAPACITY);
    EXPECT_EQ(osQuoteCommandLine(child.vector, child.count, line.data(), line.size()), built.units - child.unkeptUnits);
    built.line = line.data();
    return built;
}

size_t unitsOfBuiltLine(const std::vector<std::u16string>& own) {
    Built built = build(own);
    EXPECT_EQ(built.result, COMMAND_LINE_BUILT);
    return built.units;
}

TEST(CommandLine, LauncherPathReplacesTheFirstArgument) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    Built built = build({u"app", u"one", u"two words", u""});
    EXPECT_EQ(built.result, COMMAND_LINE_BUILT);
    EXPECT_EQ(built.arguments, (std::vector<std::u16string>{LAUNCHER, u"one", u"two words", u""}));
    EXPECT_EQ(built.line, u"\"C:\\Program Files\\App\\app.exe\" one \"two words\" \"\"");
}

// A line that cannot fit is measured whole, so the start can say how long
// it would be before anything is written.
TEST(CommandLine, CapacityIs32767UnitsOfText) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    size_t room = 32767 - QUOTED_LAUNCHER - 1;  // after the quoted path and one space
    Built full = build({u"a", std::u16string(room, u'x')});
    EXPECT_EQ(full.units, 32767u);
    EXPECT_EQ(full.line.size(), 32767u);
    EXPECT_EQ(unitsOfBuiltLine({u"a", std::u16string(room + 1, u'x')}), 32768u);
    EXPECT_EQ(unitsOfBuiltLine({u"a", std::u16string(room - 2, u'x') + u" "}), 32768u);  // its quotes push it over
    EXPECT_EQ(unitsOfBuiltLine({u"a", std::u16string(25000, u'x'), std::u16string(25000, u'y')}), QUOTED_LAUNCHER + 50002);
}

// More arguments than any line holds are still measured, each as it would
// be quoted.
TEST(CommandLine, ArgumentsPastTheVectorAreMeasured) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    std::vector<std::u16string> own = {u"app"};
    for (int i = 0; i < 20000; i++) own.push_back(i % 2 == 0 ? u"a" : u"b c");
    EXPECT_EQ(unitsOfBuiltLine(own), QUOTED_LAUNCHER + 10000 * 2 + 10000 * 6);
}

// Not reported here: the run sequence words it as a launch failure with the
// system's error.
TEST(CommandLine, UnsplittableLineIsReturned) {
    fake::reset();
    Built built = build({});
    EXPECT_EQ(built.result, COMMAND_LINE_UNSPLIT);
    EXPECT_EQ(built.systemError, 8);
}

using testsupport::utf16le;

// The resource as the packer writes it.
std::string fixedArguments(const std::vector<std::u16string>& arguments) {
    return quorlin::fixedArgumentsResource(arguments);
}

// The fixed arguments come after the launcher's path and before the user's,
// each quoted by the same rule, {APP_DIR} expanded wherever it stands.
TEST(CommandLine, FixedArgumentsBeforeTheUsersOwn) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::u16string>> arguments;
        std::u16string commandLine;
    } cases[] = {
        {"no resource", std::nullopt, u" user"},
        {"an empty resource", std::vector<std::u16string>{}, u" user"},
        {"a script in the unpack directory", std::vector<std::u16string>{u"{APP_DIR}\\app\\main.js"},
         u" \"C:\\Apps\\My App\\app\\main.js\" user"},
        {"an empty argument and a flag", std::vector<std::u16string>{u"", u"-X"}, u" \"\" -X user"},
        {"twice in one, a trailing backslash", std::vector<std::u16string>{u"--root={APP_DIR};{APP_DIR}\\"},
         u" \"--root=C:\\Apps\\My App;C:\\Apps\\My App\\\\\" user"},
        {"braces that are no variable stay", std::vector<std::u16string>{u"{APP_DIR", u"{}"}, u" {APP_DIR {} user"},
        {"quotes and backslashes", std::vector<std::u16string>{u"a\\\"b"}, u" \"a\\\\\\\"b\" user"},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::system().modulePath = LAUNCHER;
        if (c.arguments) fake::system().resources[31] = fixedArguments(*c.arguments);
        ASSERT_TRUE(copyBounded(appDirectory, u"C:\\Apps\\My App", WIDE_PATH_CAPACITY));
        ASSERT_TRUE(readFixedArguments(&fixed)) << c.what;
        Built built = build({u"app", u"user"});
        EXPECT_EQ(built.result, COMMAND_LINE_BUILT);
        EXPECT_EQ(built.line, u"\"" + LAUNCHER + u"\"" + c.commandLine) << c.what;
    }
    fake::reset();
    ASSERT_TRUE(readFixedArguments(&fixed));  // none for the tests that follow
}

// {APP_DIR} may stand many times in one argument: with a long unpack
// directory its expansion alone outgrows the line, which is then measured,
// never cut or overrun.
TEST(CommandLine, FixedArgumentExpandedPastTheLine) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    std::u16string many;
    for (int i = 0; i < 10; i++) many += u"{APP_DIR}";
    fake::system().resources[31] = fixedArguments({many, u"after"});
    std::u16string directory = u"C:\\" + std::u16string(4000, u'd');
    ASSERT_TRUE(copyBounded(appDirectory, directory.c_str(), WIDE_PATH_CAPACITY));
    ASSERT_TRUE(readFixedArguments(&fixed));
    EXPECT_EQ(unitsOfBuiltLine({u"app", u"user"}), QUOTED_LAUNCHER + 1 + 10 * directory.size() + 1 + 5 + 1 + 4);
    fake::reset();
    ASSERT_TRUE(readFixedArguments(&fixed));
}

// Fixed arguments that each fit the line but together outgrow it are
// measured as quoted, the last ones too.
TEST(CommandLine, FixedArgumentsPastTheLineAreMeasured) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    std::u16string four = u"{APP_DIR}{APP_DIR}{APP_DIR}{APP_DIR}";
    fake::system().resources[31] = fixedArguments({four, four, four});
    std::u16string directory = u"C:\\My " + std::u16string(3994, u'd');
    ASSERT_TRUE(copyBounded(appDirectory, directory.c_str(), WIDE_PATH_CAPACITY));
    ASSERT_TRUE(readFixedArguments(&fixed));
    EXPECT_EQ(unitsOfBuiltLine({u"app", u"user"}), QUOTED_LAUNCHER + 3 * (1 + 4 * directory.size() + 2) + 1 + 4);
    fake::reset();
    ASSERT_TRUE(readFixedArguments(&fixed));
}

TEST(CommandLine, FixedArgumentsThatCannotBeRead) {
    struct Case {
        const char* what;
        std::string resource;
    } cases[] = {
        {"odd length", fixedArguments({u"a"}) + "x"},
        {"no NUL at the end", utf16le(u"abc")},
        {"a NUL unit, then text", fixedArguments({u"a"}) + utf16le(u"b")},
        {"over 16,384 units", fixedArguments({std::u16string(16384, u'a')})},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::system().resources[31] = c.resource;
        EXPECT_FALSE(readFixedArguments(&fixed)) << c.what;
    }
    fake::reset();
    fake::system().resources[31] = fixedArguments({std::u16string(16383, u'a')});
    EXPECT_TRUE(readFixedArguments(&fixed)) << "16,384 units in all";
    fake::reset();
    ASSERT_TRUE(readFixedArguments(&fixed));
}

}  // namespace
