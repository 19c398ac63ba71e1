// The Windows command line of an argument vector (os/command_line_quoting):
// each argument quoted so that the system's splitting gives the vector back.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "../../os/os.h"
#include "../fake_os/fake_os.h"

namespace {

std::u16string quoted(const std::vector<std::u16string>& arguments) {
    std::vector<const char16_t*> pointers;
    for (const std::u16string& argument : arguments) pointers.push_back(argument.c_str());
    size_t units = osQuoteCommandLine(pointers.data(), (uint32_t)pointers.size(), nullptr, 0);
    std::vector<char16_t> line(units + 1);
    EXPECT_EQ(osQuoteCommandLine(pointers.data(), (uint32_t)pointers.size(), line.data(), line.size()), units);
    return line.data();
}

TEST(CommandLineQuoting, QuotingTable) {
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
    for (const Case& c : cases) EXPECT_EQ(quoted({c.argument}), c.appended) << fake::narrow(c.argument);
}

// A line that does not fit is measured whole; the buffer keeps a terminated
// beginning and nothing past its end.
TEST(CommandLineQuoting, LineThatDoesNotFit) {
    std::u16string first = u"one two", second = u"three";
    const char16_t* arguments[] = {first.c_str(), second.c_str()};
    char16_t line[8];
    std::fill(std::begin(line), std::end(line), u'#');
    EXPECT_EQ(osQuoteCommandLine(arguments, 2, line, 6), 15u);
    EXPECT_EQ(std::u16string(line), u"\"one ");
    EXPECT_EQ(line[6], u'#');
}

// The system's rules for splitting a command line (as CommandLineToArgvW and
// the C runtime split every argument after the program's name): space and
// tab separate outside quotes; 2n backslashes and a quote give n backslashes
// and open or close a quoted stretch, 2n+1 give n and a literal quote;
// backslashes before anything else are literal; inside a quoted stretch a
// doubled quote is a literal one. Written from those rules alone, not from
// the quoting, so that it can tell the quoting wrong.
std::vector<std::u16string> splitBySystemRules(const std::u16string& line) {
    std::vector<std::u16string> arguments;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) at++;
        if (at == line.size()) return arguments;
        std::u16string argument;
        bool inQuotes = false;
        while (at < line.size() && (inQuotes || (line[at] != u' ' && line[at] != u'\t'))) {
            size_t backslashes = 0;
            while (at < line.size() && line[at] == u'\\') backslashes++, at++;
            if (at < line.size() && line[at] == u'"') {
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument += u'"';
                    at++;
                } else if (inQuotes && at + 1 < line.size() && line[at + 1] == u'"') {
                    argument += u'"';
                    at += 2;
                } else {
                    inQuotes = !inQuotes;
                    at++;
                }
            } else {
                argument.append(backslashes, u'\\');
                if (at < line.size() && (inQuotes || (line[at] != u' ' && line[at] != u'\t'))) argument += line[at++];
            }
        }
        arguments.push_back(argument);
    }
}

TEST(CommandLineQuoting, SplitsBackIntoTheSameVector) {
    struct Case {
        const char* what;
        std::vector<std::u16string> arguments;
    } cases[] = {
        {"plain words", {u"C:\\App\\app.exe", u"one", u"two"}},
        {"empty arguments", {u"app", u"", u"x", u""}},
        {"spaces and tabs", {u"app", u"two words", u" leading", u"trailing ", u"a\tb", u"\t"}},
        {"quotes", {u"app", u"\"", u"\"\"", u"say \"hi\"", u"a\"b", u"\"quoted\""}},
        {"backslashes before quotes", {u"app", u"\\\"", u"a\\\\\"b", u"\\\\\\\"", u"x \\\" y"}},
        {"backslashes at the end", {u"app", u"dir\\", u"dir\\\\", u"two words\\", u"two words\\\\\\", u"\\"}},
        {"backslashes elsewhere", {u"app", u"\\\\server\\share", u"C:\\Program Files\\x", u"a\\\\b c"}},
        {"line ends and vertical tabs", {u"app", u"line\nfeed", u"vertical\vtab", u"\r"}},
        {"non-ASCII", {u"app", u"\u00e9t\u00e9", u"\u65e5\u672c \u8a9e", u"\U0001F600"}},
        {"lone surrogates", {u"app", std::u16string(1, (char16_t)0xD800), std::u16string(1, (char16_t)0xDCFF) + u" x",
                             u"\\" + std::u16string(1, (char16_t)0xDC5C) + u"\""}},
    };
    for (const Case& c : cases) {
        std::u16string line = quoted(c.arguments);
        EXPECT_EQ(splitBySystemRules(line), c.arguments) << c.what << ": " << fake::narrow(line);
    }
}

}  // namespace
