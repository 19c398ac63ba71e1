// Bounded strings and environment access.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "../../paths/environment.h"
#include "../../paths/wide_string.h"
#include "fake_os.h"

namespace {

// A WidePath followed by guard units. An operation that must end the process
// runs in a death-test child whose SIGABRT handler reports, through the exit
// code, whether the guard survived: 42 intact, 43 written over.
struct GuardedPath {
    WidePath path;
    char16_t guard[64];
};
GuardedPath guarded;

void checkGuardOnAbort(int) {
    for (char16_t unit : guarded.guard) {
        if (unit != u'#') _exit(43);
    }
    _exit(42);
}

std::u16string repeated(size_t count, char16_t unit = u'x') { return std::u16string(count, unit); }

void prepareGuard(const std::u16string& text) {
    memset(&guarded, 0, sizeof guarded);
    for (char16_t& unit : guarded.guard) unit = u'#';
    memcpy(guarded.path, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    signal(SIGABRT, checkGuardOnAbort);
}

TEST(BoundedStrings, CopyAndAppendFitUpToCapacity) {
    prepareGuard(u"");
    std::u16string longest = repeated(4095);
    copyBounded(guarded.path, longest.c_str(), WIDE_PATH_CAPACITY);
    EXPECT_EQ(std::u16string(guarded.path), longest);

    prepareGuard(repeated(4094));
    appendUnit(guarded.path, u'y', WIDE_PATH_CAPACITY);
    EXPECT_EQ(wideLength(guarded.path), 4095u);
    EXPECT_EQ(guarded.path[4094], u'y');

    prepareGuard(u"abc");
    appendBounded(guarded.path, u"", WIDE_PATH_CAPACITY);
    EXPECT_EQ(std::u16string(guarded.path), u"abc");
    appendBounded(guarded.path, u"de", 6);
    EXPECT_EQ(std::u16string(guarded.path), u"abcde");
}

TEST(BoundedStringsDeathTest, OverflowEndsTheProcessWithoutWritingPastCapacity) {
    std::u16string tooLong = repeated(4096);
    EXPECT_EXIT(
        {
            prepareGuard(u"");
            copyBounded(guarded.path, tooLong.c_str(), WIDE_PATH_CAPACITY);
        },
        testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            prepareGuard(repeated(4095));
            appendUnit(guarded.path, u'y', WIDE_PATH_CAPACITY);
        },
        testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            prepareGuard(repeated(4000));
            appendBounded(guarded.path, repeated(96).c_str(), WIDE_PATH_CAPACITY);
        },
        testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            prepareGuard(u"");
            copyBounded(guarded.path, nullptr, WIDE_PATH_CAPACITY);
        },
        testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            prepareGuard(u"");
            appendWidenedByte(guarded.path, 0, WIDE_PATH_CAPACITY);
        },
        testing::ExitedWithCode(42), "");
}

TEST(BoundedStrings, CutAtLastBackslash) {
    struct Case {
        std::u16string text, expected;
    } cases[] = {
        {u"C:\\a\\b", u"C:\\a"}, {u"abc", u"abc"}, {u"\\", u""}, {u"D:\\Setup.exe", u"D:"}, {u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string text = c.text;
        cutAtLastBackslash(text.data());
        EXPECT_EQ(std::u16string(text.c_str()), c.expected) << fake::narrow(c.text);
    }
}

TEST(BoundedStringsDeathTest, RequireDigits) {
    requireDigits(u"0042");
    requireDigits(u"7");
    for (const char16_t* bad : {u"", u"4 2", u"12a", u"-1"}) {
        EXPECT_DEATH(requireDigits(bad), "") << fake::narrow(bad);
    }
    EXPECT_DEATH(requireDigits(nullptr), "");
}

TEST(BoundedStrings, WideCompareHelpers) {
    EXPECT_TRUE(wideEqualIgnoringAsciiCase(u"Cache_Dir", u"CACHE_DIR"));
    EXPECT_FALSE(wideEqualIgnoringAsciiCase(u"HOME", u"HOMEDIR"));
    EXPECT_FALSE(wideEqualIgnoringAsciiCase(u"\u00e9", u"\u00c9"));  // only A-Z fold
    EXPECT_TRUE(wideEqual(u"", u""));
    EXPECT_FALSE(wideEqual(u"a", u"A"));
}

class Environment : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(Environment, EmptyAndUnsetReadAsNone) {
    EXPECT_EQ(getEnvironmentValue("BELVAK_ONEFILE_START"), nullptr);
    fake::system().environment[u"BELVAK_ONEFILE_START"] = u"";
    EXPECT_EQ(getEnvironmentValue("BELVAK_ONEFILE_START"), nullptr);
}

TEST_F(Environment, LongestValueComesBackWhole) {
    std::u16string value = repeated(32767, u'v');
    fake::system().environment[u"BELVAK_ONEFILE_START"] = value;
    char16_t* copy = getEnvironmentValue("BELVAK_ONEFILE_START");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), value);
    free(copy);
    fake::system().environment[u"BELVAK_ONEFILE_START"] = repeated(32768, u'v');
    EXPECT_EQ(getEnvironmentValue("BELVAK_ONEFILE_START"), nullptr);
}

TEST_F(Environment, NumbersAreWrittenInDecimal) {
    for (uint32_t number : {0u, 812u, 4294967295u}) {
        EXPECT_TRUE(setEnvironmentNumber("BELVAK_ONEFILE_PARENT", number));
        std::string expected = std::to_string(number);
        EXPECT_EQ(fake::system().environment[u"BELVAK_ONEFILE_PARENT"], std::u16string(expected.begin(), expected.end()));
    }
}

TEST_F(Environment, SetValueWidensTheName) {
    EXPECT_TRUE(setEnvironmentValue("BELVAK_ORIGINAL_ARGV0", u"run.exe"));
    EXPECT_EQ(fake::system().environment[u"BELVAK_ORIGINAL_ARGV0"], u"run.exe");
}

TEST(EnvironmentDeathTest, NameOf40CharactersEndsTheProcess) {
    std::string name39(39, 'N'), name40(40, 'N');
    EXPECT_EQ(getEnvironmentValue(name39.c_str()), nullptr);  // accepted, just unset
    EXPECT_DEATH(getEnvironmentValue(name40.c_str()), "");
}

}  // namespace

namespace {

TEST(BoundedStrings, Utf8Conversion) {
    struct Case {
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {u"plain", "plain"},
        {u"caf\u00e9", "caf\xC3\xA9"},
        {u"\u4e2d", "\xE4\xB8\xAD"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {u"a\xD800z", "a\xEF\xBF\xBDz"},       // a lone surrogate
        {u"", ""},
    };
    for (const Case& c : cases) {
        char out[32];
        EXPECT_TRUE(wideToUtf8(c.text.c_str(), out, sizeof out));
        EXPECT_EQ(std::string(out), c.utf8);
    }
    char small[5];
    EXPECT_FALSE(wideToUtf8(u"ab\u4e2d", small, sizeof small));  // 5 bytes and the NUL
    EXPECT_EQ(std::string(small), "ab");                       // cut at a whole character
}

}  // namespace
