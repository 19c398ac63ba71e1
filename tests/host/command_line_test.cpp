// The child's command line: quoting and its capacity.
#include <gtest/gtest.h>

#include "../../launcher/command_line.h"
#include "../../paths/wide_string.h"
#include "fake_os.h"

void setFakeCommandLine(const std::vector<std::u16string>& arguments);

namespace {

// The launcher's path is taken from the system once per process, so every
// test here uses the same one.
const std::u16string LAUNCHER = u"C:\\Program Files\\App\\app.exe";
const size_t QUOTED_LAUNCHER = LAUNCHER.size() + 2;

std::u16string quoted(const std::u16string& argument) {
    childCommandLine[0] = 0;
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
    buildChildCommandLine();
    EXPECT_EQ(std::u16string(childCommandLine), u"\"C:\\Program Files\\App\\app.exe\" one \"two words\" \"\"");
}

TEST(CommandLineDeathTest, CapacityIs32767UnitsOfText) {
    fake::reset();
    fake::system().modulePath = LAUNCHER;
    size_t room = 32767 - QUOTED_LAUNCHER - 1;  // after the quoted path and one space
    setFakeCommandLine({u"a", std::u16string(room, u'x')});
    buildChildCommandLine();
    EXPECT_EQ(wideLength(childCommandLine), 32767u);
    setFakeCommandLine({u"a", std::u16string(room + 1, u'x')});
    EXPECT_DEATH(buildChildCommandLine(), "");
    setFakeCommandLine({u"a", std::u16string(room - 2, u'x') + u" "});  // its quotes push it over
    EXPECT_DEATH(buildChildCommandLine(), "");
}

TEST(CommandLineDeathTest, UnsplittableCommandLineIsALaunchFailure) {
    setFakeCommandLine({});
    EXPECT_EXIT(buildChildCommandLine(), testing::ExitedWithCode(2), "^Error, couldn't launch child \\(\\[Error");
}

}  // namespace
