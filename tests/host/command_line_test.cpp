// The child's command line: quoting and its capacity.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../../launcher/command_line.h"
#include "../../launcher/fixed_arguments.h"
#include "../../packer/pack/fixed_arguments.h"
#include "../../payload/unpack.h"
#include "../../paths/wide_string.h"
#include "fake_os.h"
#include "test_support.h"

void setFakeCommandLine(const std::vector<std::u16string>& arguments);

namespace {

// The launcher's path is taken from the system once per process, so every
// test here uses the same one.
const std::u16string LAUNCHER = u"C:\\Program Files\\App\\app.exe";
const size_t QUOTED_LAUNCHER = LAUNCHER.size() + 2;
WidePath appDirectory;  // what {APP_DIR} in the fixed arguments stands for
FixedArguments fixed;   // as the start holds them: none until a test reads them

CommandLineBuild build() {
    size_t units = 0;
    int32_t systemError = 0;
    return buildChildCommandLine(appDirectory, &fixed, &units, &systemError);
}

size_t unitsOfBuiltLine() {
    size_t units = 0;
    int32_t systemError = 0;
    EXPECT_EQ(buildChildCommandLine(appDirectory, &fixed, &units, &systemError), COMMAND_LINE_BUILT);
    return units;
}

std::u16string quoted(const std::u16string& argument) {
    clearChildCommandLine();
    appendArgument(argument.c_str());
    return childCommandLine;
}

TEST(CommandLine, QuotingTable) {
    struct Case {
        std::u16string argument, appended;
    } cases[] = {
        {u"abc", u"abc"},
        {u"C:\\dir\\", u"C:\\dir\\"},
        {u"two words", u"\"two words\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"a\\\"b", u"\"a\\\\\\\"b\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"C:\\Program Files\\", u"\"C:\\Program Files\\\\\""},
        {u"x\\\\y z", u"\"x\\\\y z\""},
        {u"", u"\"\""},
        {u"tab\there", u"\"tab\there\""},
        {u"line\nfeed", u"\"line\nfeed\""},
        {u"vertical\vtab", u"\"vertical\vtab\""},
        {u"\\\\server\\share", u"\\\\server\\share"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.argument), c.appended) << fake::narrow(c.argument);
}

TEST(CommandLine, LauncherPathReplacesTheFirstArgument) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    setFakeCommandLine({u"app", u"one", u"two words", u""});
    EXPECT_EQ(build(), COMMAND_LINE_BUILT);
    EXPECT_EQ(std::u16string(childCommandLine), u"\"C:\\Program Files\\App\\app.exe\" one \"two words\" \"\"");
}

// A line that cannot fit is measured whole, so the start can say how long
// it would be before anything is written.
TEST(CommandLine, CapacityIs32767UnitsOfText) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    size_t room = 32767 - QUOTED_LAUNCHER - 1;  // after the quoted path and one space
    setFakeCommandLine({u"a", std::u16string(room, u'x')});
    EXPECT_EQ(unitsOfBuiltLine(), 32767u);
    EXPECT_EQ(wideLength(childCommandLine), 32767u);
    setFakeCommandLine({u"a", std::u16string(room + 1, u'x')});
    EXPECT_EQ(unitsOfBuiltLine(), 32768u);
    setFakeCommandLine({u"a", std::u16string(room - 2, u'x') + u" "});  // its quotes push it over
    EXPECT_EQ(unitsOfBuiltLine(), 32768u);
    setFakeCommandLine({u"a", std::u16string(25000, u'x'), std::u16string(25000, u'y')});
    EXPECT_EQ(unitsOfBuiltLine(), QUOTED_LAUNCHER + 50002);
}

// Not reported here: the run sequence words it as a launch failure with the
// system's error.
TEST(CommandLine, UnsplittableLineIsReturned) {
    fake::reset();
    setFakeCommandLine({});
    EXPECT_EQ(build(), COMMAND_LINE_UNSPLIT);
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
        setFakeCommandLine({u"app", u"user"});
        ASSERT_TRUE(readFixedArguments(&fixed)) << c.what;
        EXPECT_EQ(build(), COMMAND_LINE_BUILT);
        EXPECT_EQ(std::u16string(childCommandLine), u"\"" + LAUNCHER + u"\"" + c.commandLine) << c.what;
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
    setFakeCommandLine({u"app", u"user"});
    ASSERT_TRUE(readFixedArguments(&fixed));
    EXPECT_EQ(unitsOfBuiltLine(), QUOTED_LAUNCHER + 1 + 10 * directory.size() + 1 + 5 + 1 + 4);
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
