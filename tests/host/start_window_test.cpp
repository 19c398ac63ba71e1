// The progress window's settings: the launcher's reading of RT_RCDATA 32 and
// the packer's writing of it, which reads it back with the same function.
#include <gtest/gtest.h>

#include "../../packer/pack/start_window.h"
#include "../../packer/text/pack_error.h"
#include "../../payload/carried_text.h"
#include "test_support.h"

namespace {

// Spells resources out as 16-bit units, low byte first, to check which bytes the reader accepts: a
// flags unit, then text ended by its only NUL. A second test sends the packer's output through
// that reader and checks that the settings survive, and that text the reader could not take is
// refused when written.
std::string units(std::initializer_list<char16_t> list) {
    std::string bytes;
    for (char16_t unit : list) {
        bytes += (char)(unit & 0xFF);
        bytes += (char)(unit >> 8);
    }
    return bytes;
}

TEST(StartWindowResource, WhatTheLauncherTakes) {
    // START_TEXT_UNITS counts the closing NUL, so one letter fewer fits. The row one unit longer
    // reuses these bytes: substr(2) drops the two-byte flags unit, and a new flags unit plus one
    // more x goes in front.
    std::string longest = units({0}) + testsupport::utf16le(std::u16string(START_TEXT_UNITS - 1, u'x')) + units({0});
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
        uint16_t flags;
        std::u16string text;
    } cases[] = {
        {"the defaults", units({0, 0}), true, 0, u""},
        {"turned off", units({1, 0}), true, START_WINDOW_OFF, u""},
        {"a text", units({0, u'H', u'i', 0}), true, 0, u"Hi"},
        {"the longest text", longest, true, 0, std::u16string(START_TEXT_UNITS - 1, u'x')},
        {"one unit longer", units({0, u'x'}) + longest.substr(2), false, 0, u""},
        {"empty", "", false, 0, u""},
        {"flags alone", units({0}), false, 0, u""},
        {"an odd byte", units({0, 0}) + "x", false, 0, u""},
        {"an unknown flag", units({2, 0}), false, 0, u""},
        {"no NUL at the end", units({0, u'H', u'i'}), false, 0, u""},
        {"a NUL inside", units({0, u'H', 0, u'i', 0}), false, 0, u""},
    };
    for (const Case& c : cases) {
        StartWindowSettings settings;
        // A value no row expects: a refused resource must still reset the flags to 0, not leave
        // what was there.
        settings.flags = 7;
        EXPECT_EQ(readStartWindowResource((const uint8_t*)c.bytes.data(), c.bytes.size(), &settings), c.read) << c.what;
        EXPECT_EQ(settings.flags, c.flags) << c.what;
        EXPECT_EQ(std::u16string(settings.text), c.text) << c.what;
    }
}

TEST(StartWindowResource, WrittenByThePacker) {
    // With nothing to change from the defaults, no resource is made at all.
    EXPECT_EQ(quorlin::startWindowResource(false, std::nullopt), std::nullopt);
    struct Case {
        bool off;
        std::optional<std::u16string> text;
    } cases[] = {{true, std::nullopt}, {false, u"Getting ready\u2026"}, {true, u"x"}};
    for (const Case& c : cases) {
        std::optional<std::string> bytes = quorlin::startWindowResource(c.off, c.text);
        ASSERT_TRUE(bytes);
        StartWindowSettings settings;
        ASSERT_TRUE(readStartWindowResource((const uint8_t*)bytes->data(), bytes->size(), &settings));
        EXPECT_EQ(settings.flags, c.off ? START_WINDOW_OFF : 0);
        EXPECT_EQ(std::u16string(settings.text), c.text.value_or(u""));
    }
    // The explicit length 3 keeps the NUL and the b; built from the pointer alone, the string
    // would end after a.
    EXPECT_THROW(quorlin::startWindowResource(false, std::u16string(u"a\0b", 3)), quorlin::PackError);
    EXPECT_THROW(quorlin::startWindowResource(false, std::u16string(START_TEXT_UNITS, u'x')), quorlin::PackError);
    EXPECT_NO_THROW(quorlin::startWindowResource(false, std::u16string(START_TEXT_UNITS - 1, u'x')));
}

}  // namespace
