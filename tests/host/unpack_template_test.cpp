// Which unpack-directory template the launcher expands: the built-in one, the
// application's own from RT_RCDATA 28, or, for a resource that cannot be a
// template, a refusal with the text the expansion message shows.
#include <gtest/gtest.h>

#include "../../launcher/unpack_template.h"
#include "../../payload/carried_text.h"
#include "../../payload/payload_format.h"
#include "../fake_os/fake_os.h"
#include "test_support.h"

namespace {

using testsupport::utf16le;

TEST(UnpackTemplate, WithoutTheResourceTheBuiltInTemplate) {
    fake::reset();
    char16_t carried[TEMPLATE_RESOURCE_UNITS];
    const char16_t* pathTemplate = nullptr;
    EXPECT_TRUE(pickUnpackTemplate(carried, &pathTemplate));
    EXPECT_EQ(std::u16string(pathTemplate), u"{CACHE_DIR}\\Quorlin");
}

TEST(UnpackTemplate, CarriedResourceIsUsedOrRefused) {
    std::u16string longest(4095, u'x');
    struct Case {
        const char* what;
        std::string resource;
        bool usable;
        std::u16string text;  // the template, or what the expansion message shows
    } cases[] = {
        {"a template", utf16le(u"{HOME}\\App\u00e9\\2.1") + std::string(2, '\0'), true, u"{HOME}\\App\u00e9\\2.1"},
        {"bytes after the NUL unit", utf16le(u"C:\\A") + std::string(2, '\0') + "junk", true, u"C:\\A"},
        {"the longest that fits", utf16le(longest) + std::string(2, '\0'), true, longest},
        {"one unit too long", utf16le(longest + u"y") + std::string(2, '\0'), false, longest},
        {"no NUL unit", utf16le(u"{HOME}\\App"), false, u"{HOME}\\App"},
        {"an odd length", utf16le(u"{HOME}") + std::string(3, '\0'), false, u"{HOME}"},
        {"empty", std::string(2, '\0'), false, u""},
        {"no bytes", "", false, u""},
        {"a single byte", "x", false, u""},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::system().resources[UNPACK_TEMPLATE_RESOURCE_ID] = c.resource;
        char16_t carried[TEMPLATE_RESOURCE_UNITS];
        const char16_t* pathTemplate = nullptr;
        EXPECT_EQ(pickUnpackTemplate(carried, &pathTemplate), c.usable) << c.what;
        EXPECT_EQ(std::u16string(pathTemplate), c.text) << c.what;
    }
}

}  // namespace
