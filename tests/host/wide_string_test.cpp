// Bounded strings and environment access.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../../paths/environment.h"
#include "../../paths/wide_string.h"
#include "../fake_os/fake_os.h"

namespace {

// A WidePath followed by guard units, which nothing may write over.
struct GuardedPath {
    // The tests below pin its capacity at 4,096 units: 4,095 of text plus the terminator.
    WidePath path;
    // A write past the end of the path lands here first. Only the first 64 units beyond the path
    // are watched, so a longer overrun is noticed by its start.
    char16_t guard[64];
};
// Shared by the bounded-string tests, and at namespace scope so that lambdas without captures can
// reach it. Each use starts with prepareGuard, which wipes what the previous case left.
GuardedPath guarded;

std::u16string repeated(size_t count, char16_t unit = u'x') { return std::u16string(count, unit); }

// The text may hold at most 4,095 units: the copy is not bounded and comes after the guard is
// filled, so a longer text would damage the guard by itself.
void prepareGuard(const std::u16string& text) {
    memset(&guarded, 0, sizeof guarded);
    // The fill is not zero, so a stray terminator written just past the path shows up too.
    for (char16_t& unit : guarded.guard) unit = u'#';
    memcpy(guarded.path, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

bool guardIntact() {
    for (char16_t unit : guarded.guard) {
        if (unit != u'#') return false;
    }
    return true;
}

TEST(BoundedStrings, CopyAndAppendFitUpToCapacity) {
    prepareGuard(u"");
    // With its terminator this takes exactly 4,096 units, the whole capacity.
    std::u16string longest = repeated(4095);
    EXPECT_TRUE(copyBounded(guarded.path, longest.c_str(), WIDE_PATH_CAPACITY));
    EXPECT_EQ(std::u16string(guarded.path), longest);

    prepareGuard(repeated(4094));
    EXPECT_TRUE(appendUnit(guarded.path, u'y', WIDE_PATH_CAPACITY));
    EXPECT_EQ(wideLength(guarded.path), 4095u);
    EXPECT_EQ(guarded.path[4094], u'y');

    prepareGuard(u"abc");
    EXPECT_TRUE(appendBounded(guarded.path, u"", WIDE_PATH_CAPACITY));
    EXPECT_EQ(std::u16string(guarded.path), u"abc");
    // The capacity counts the terminator: 3 + 2 units and the NUL make exactly 6.
    EXPECT_TRUE(appendBounded(guarded.path, u"de", 6));
    EXPECT_EQ(std::u16string(guarded.path), u"abcde");

    prepareGuard(u"");
    // 4,000 + 1 for the backslash + 94 = 4,095, the longest text that fits. One more unit in the
    // name is the failing join in the next test.
    std::u16string directory = repeated(4000, u'd'), name = repeated(94, u'n');
    EXPECT_TRUE(joinPath(guarded.path, directory.c_str(), name.c_str()));
    EXPECT_EQ(std::u16string(guarded.path), directory + u"\\" + name);
    EXPECT_TRUE(guardIntact());
}

// A failed operation reports it, writes nothing at or beyond the capacity
// and leaves the destination's old text as it was.
TEST(BoundedStrings, WhatDoesNotFitFailsAndLeavesTheDestination) {
    std::u16string tooLong = repeated(4096), directory = repeated(4000, u'd');
    struct Case {
        const char* what;
        std::u16string before;
        std::function<bool()> operation;
    } cases[] = {
        {"copy of 4,096 units", u"old", [&] { return copyBounded(guarded.path, tooLong.c_str(), WIDE_PATH_CAPACITY); }},
        {"unit onto 4,095", repeated(4095), [] { return appendUnit(guarded.path, u'y', WIDE_PATH_CAPACITY); }},
        {"96 units onto 4,000", repeated(4000),
         [] { return appendBounded(guarded.path, repeated(96).c_str(), WIDE_PATH_CAPACITY); }},
        {"null source", u"old", [] { return copyBounded(guarded.path, nullptr, WIDE_PATH_CAPACITY); }},
        {"NUL byte", u"old", [] { return appendWidenedByte(guarded.path, 0, WIDE_PATH_CAPACITY); }},
        {"byte onto a full small buffer", u"abc", [] { return appendWidenedByte(guarded.path, 'd', 4); }},
        {"join one unit over", u"old",
         [&] { return joinPath(guarded.path, directory.c_str(), repeated(95, u'n').c_str()); }},
        {"join of a directory alone too long", u"old",
         [&] { return joinPath(guarded.path, tooLong.c_str(), u"n"); }},
    };
    // The whole text is compared, which also catches a half-done operation. In the join one unit
    // over, the directory of 4,000 units would fit alone, yet "old" must still be there
    // afterwards.
    for (const Case& c : cases) {
        prepareGuard(c.before);
        EXPECT_FALSE(c.operation()) << c.what;
        EXPECT_EQ(std::u16string(guarded.path), c.before) << c.what;
        EXPECT_TRUE(guardIntact()) << c.what;
    }
}

// The last backslash goes along with what follows it, so a file in a drive's root leaves "D:" and
// not "D:\". Text without a backslash stays whole.
TEST(BoundedStrings, CutAtLastBackslash) {
    struct Case {
        std::u16string text, expected;
    } cases[] = {
        {u"C:\\a\\b", u"C:\\a"}, {u"abc", u"abc"}, {u"\\", u""}, {u"D:\\Setup.exe", u"D:"}, {u"", u""},
    };
    for (const Case& c : cases) {
        // The cut is made in place, so it needs a writable copy of the constant case.
        std::u16string text = c.text;
        cutAtLastBackslash(text.data());
        // Read through c_str() to stop at the new terminator; the string object still has its old
        // length.
        EXPECT_EQ(std::u16string(text.c_str()), c.expected) << fake::narrow(c.text);
    }
}

TEST(BoundedStrings, RequireDigits) {
    EXPECT_TRUE(requireDigits(u"0042"));
    EXPECT_TRUE(requireDigits(u"7"));
    // An empty string is refused although it contains no wrong character, and a sign counts as a
    // wrong one.
    for (const char16_t* bad : {u"", u"4 2", u"12a", u"-1"}) {
        EXPECT_FALSE(requireDigits(bad)) << fake::narrow(bad);
    }
    EXPECT_FALSE(requireDigits(nullptr));
}

TEST(BoundedStrings, WideCompareHelpers) {
    EXPECT_TRUE(wideEqualIgnoringAsciiCase(u"Cache_Dir", u"CACHE_DIR"));
    // One name being the start of the other is not equality.
    EXPECT_FALSE(wideEqualIgnoringAsciiCase(u"HOME", u"HOMEDIR"));
    EXPECT_FALSE(wideEqualIgnoringAsciiCase(u"\u00e9", u"\u00c9"));  // only A-Z fold
    EXPECT_TRUE(wideEqual(u"", u""));
    EXPECT_FALSE(wideEqual(u"a", u"A"));
}

class Environment : public testing::Test {
protected:
    // Variables set by one test must not reach the next.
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
    // Stops the test here on null, since building a string from a null pointer is undefined.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), value);
    // The value is a heap copy that the caller must free.
    free(copy);
    // One unit over the limit gives null, not a shortened value.
    fake::system().environment[u"BELVAK_ONEFILE_START"] = repeated(32768, u'v');
    EXPECT_EQ(getEnvironmentValue("BELVAK_ONEFILE_START"), nullptr);
}

TEST_F(Environment, NumbersAreWrittenInDecimal) {
    // Zero must come out as "0" rather than as an empty value, and the largest 32-bit number needs
    // all ten digits.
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

// A name of 40 characters does not fit the name buffer: it is never looked
// up, not even as its first 39 characters.
TEST_F(Environment, NameOf40CharactersIsNeverLookedUp) {
    std::string name39(39, 'N'), name40(40, 'N');
    // Set under the 39-character name so that a lookup or write which cut the longer name short
    // would hit this variable and be noticed.
    fake::system().environment[std::u16string(39, u'N')] = u"set";
    char16_t* value = getEnvironmentValue(name39.c_str());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::u16string(value), u"set");
    free(value);
    EXPECT_EQ(getEnvironmentValue(name40.c_str()), nullptr);
    EXPECT_FALSE(setEnvironmentValue(name40.c_str(), u"other"));
    EXPECT_FALSE(setEnvironmentNumber(name40.c_str(), 7));
    EXPECT_EQ(fake::system().environment[std::u16string(39, u'N')], u"set");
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
    // The pair D83D DE00 combines to U+1F600 and takes four bytes. A surrogate without its partner
    // becomes U+FFFD (EF BF BD), and the conversion still succeeds.
    for (const Case& c : cases) {
        char out[32];
        EXPECT_TRUE(wideToUtf8(c.text.c_str(), out, sizeof out));
        EXPECT_EQ(std::string(out), c.utf8);
    }
    // After "ab" and room for the terminator two bytes are left, but the next character needs
    // three. Unlike the bounded wide-string helpers, a failed conversion leaves the part that
    // fits, terminated; the check below relies on that, as the buffer starts uninitialised.
    char small[5];
    EXPECT_FALSE(wideToUtf8(u"ab\u4e2d", small, sizeof small));  // 5 bytes and the NUL
    EXPECT_EQ(std::string(small), "ab");                       // cut at a whole character
}

}  // namespace
