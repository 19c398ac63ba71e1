// The command line the seam quotes, split back by the system itself: the
// child gets the argument vector the launcher built, unchanged.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "../../os/os.h"

namespace {

TEST(CommandLineQuoting, TheSystemSplitsItBack) {
    std::vector<std::vector<std::u16string>> cases = {
        {u"one", u"two words", u"", u"\t", u" lead", u"trail "},
        {u"\"", u"say \"hi\"", u"\\\"", u"a\\\\\"b", u"x \\\" y"},
        {u"dir\\", u"two words\\", u"two words\\\\\\", u"\\\\server\\share", u"C:\\Program Files\\x"},
        {u"line\nfeed", u"vertical\vtab", u"\u00e9t\u00e9", u"\u65e5\u672c \u8a9e", u"\U0001F600"},
        {std::u16string(1, (char16_t)0xD800), std::u16string(1, (char16_t)0xDCFF) + u" x"},
    };
    for (const auto& arguments : cases) {
        // The program's name is split by a rule of its own: the arguments
        // after it are the ones compared.
        std::vector<const char16_t*> pointers = {u"C:\\Program Files\\App\\app.exe"};
        for (const std::u16string& argument : arguments) pointers.push_back(argument.c_str());
        std::vector<char16_t> line(OS_COMMAND_LINE_CAPACITY);
        osQuoteCommandLine(pointers.data(), (uint32_t)pointers.size(), line.data(), line.size());
        int count = 0;
        wchar_t** split = CommandLineToArgvW((const wchar_t*)line.data(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::u16string> got;
        for (int i = 1; i < count; i++) got.push_back((const char16_t*)split[i]);
        LocalFree(split);
        EXPECT_EQ(got, arguments);
        EXPECT_EQ(count, (int)pointers.size());
    }
}

}  // namespace
