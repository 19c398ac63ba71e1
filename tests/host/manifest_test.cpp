// The application manifest: the level a manifest asks for, read as Windows
// reads it from the manifests programs carry; the launcher's own manifest
// changed in its level alone; and the launcher image made with a level.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../packer/pack/launcher_image.h"
#include "../../packer/pe/main_program.h"
#include "../../packer/pe/manifest.h"
#include "test_support.h"

using namespace quorlin;

namespace {

// Binary mode keeps the line ends as they are on disk, which the byte-for-byte comparisons need. A
// file that cannot be opened gives an empty string and no error, so the caller's assertions have
// to catch it.
std::string readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A manifest around a trustInfo element, as linkers and resource scripts write them.
std::string manifestWith(const std::string& trustInfo) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n" +
           trustInfo + "\n</assembly>\n";
}

std::string v3(const std::string& executionLevel) {
    return "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>" + executionLevel +
           "</requestedPrivileges></security></trustInfo>";
}

// The manifest in UTF-16LE with its byte order mark, declared as such.
std::string utf16le(std::string ascii) {
    // Replaces the first UTF-8, which is the one in the XML declaration that manifestWith writes;
    // text without it would make replace throw. Putting a zero byte after each char is right for
    // ASCII alone.
    ascii.replace(ascii.find("UTF-8"), 5, "UTF-16");
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += {c, '\0'};
    return out;
}

// The data of an image's RT_MANIFEST 1.
std::string manifestOf(std::string_view image) {
    // processManifest returns a pointer into this vector, so the vector has to live until the data
    // is copied out below. The text "(none)" keeps an image without a manifest apart from one
    // whose manifest is empty.
    std::vector<ResourceView> resources = programResourceViews(image);
    const ResourceView* manifest = processManifest(resources);
    return manifest ? std::string(manifest->data) : "(none)";
}

// With nullopt no level is asked for at all. The payload is fixed, so images built from one stub
// differ by the level alone.
LauncherContent contentAsking(std::optional<ExecutionLevel> level) {
    LauncherContent content;
    content.payload = "payload";
    content.executionLevel = level;
    return content;
}

}  // namespace

TEST(Manifest, ReadsTheLevelOfTheManifestsProgramsCarry) {
    // The namespace is bound to a prefix here and the element closes with an end tag, so a reader
    // that looked for the bare element name would miss it.
    const std::string prefixedV2 =
        "<ms_asmv2:trustInfo xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v2\"><ms_asmv2:security>"
        "<ms_asmv2:requestedPrivileges><ms_asmv2:requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\">"
        "</ms_asmv2:requestedExecutionLevel></ms_asmv2:requestedPrivileges></ms_asmv2:security></ms_asmv2:trustInfo>";
    struct Case {
        const char* what;
        std::string manifest;
        bool present;
        ExecutionLevel level;
        bool uiAccess;
        std::string rawValue;  // the bytes levelValue points at; empty: none expected
    } cases[] = {
        {"asm.v3, as a linker writes it",
         manifestWith(v3("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>")), true,
         ExecutionLevel::RequireAdministrator, false, "requireAdministrator"},
        {"asm.v2 with a prefix", manifestWith(prefixedV2), true, ExecutionLevel::HighestAvailable, false,
         "highestAvailable"},
        {"single quotes and spaces around '='",
         manifestWith(v3("<requestedExecutionLevel\n  uiAccess = 'true'  level\t=\t'requireAdministrator' />")), true,
         ExecutionLevel::RequireAdministrator, true, "requireAdministrator"},
        {"a character reference in the value",
         manifestWith(v3("<requestedExecutionLevel level=\"&#97;sInvoker\"/>")), true, ExecutionLevel::AsInvoker,
         false, "&#97;sInvoker"},
        {"a byte order mark",
         "\xEF\xBB\xBF" + manifestWith(v3("<requestedExecutionLevel level=\"highestAvailable\"/>")), true,
         ExecutionLevel::HighestAvailable, false, "highestAvailable"},
        {"UTF-16", utf16le(manifestWith(v3("<requestedExecutionLevel level=\"requireAdministrator\"/>"))), true,
         ExecutionLevel::RequireAdministrator, false, ""},
        {"the first of two elements counts",
         manifestWith(v3("<requestedExecutionLevel level=\"highestAvailable\"/>"
                         "<requestedExecutionLevel level=\"requireAdministrator\"/>")),
         true, ExecutionLevel::HighestAvailable, false, "highestAvailable"},
        {"no trustInfo: what Windows assumes", manifestWith("<dependency/>"), false, ExecutionLevel::AsInvoker, false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManifestRights rights = readManifestRights(c.manifest);
        EXPECT_EQ(rights.fault, "");
        EXPECT_EQ(rights.present, c.present);
        EXPECT_EQ(rights.level, c.level);
        EXPECT_EQ(rights.uiAccess, c.uiAccess);
        if (c.rawValue.empty()) {
            // Two rows come here: the one without trustInfo, and the UTF-16 one, whose level is
            // read although no byte range is given for it.
            EXPECT_FALSE(rights.levelValue);
        } else {
            ASSERT_TRUE(rights.levelValue);
            // The pair is an offset and a length into the manifest as passed in, so a byte order
            // mark counts as three bytes of the offset. The range covers the raw spelling: where
            // the value starts with a character reference, level is already decoded to AsInvoker
            // while the range still holds all 13 bytes as written.
            EXPECT_EQ(c.manifest.substr(rights.levelValue->first, rights.levelValue->second), c.rawValue);
        }
    }
}

// Windows refuses to start a program whose manifest has any of these.
TEST(Manifest, SaysWhatIsWrongWithAManifestWindowsRefuses) {
    struct Case {
        const char* what;
        std::string manifest;
        const char* fault;
    } cases[] = {
        {"empty", "", "no element found"},
        {"a mismatched tag", manifestWith("<trustInfo></security>"), "line 3, column 14: mismatched tag"},
        {"cut short", manifestWith(v3("<requestedExecutionLevel level=\"asInvoker\"/>")).substr(0, 150),
         "unclosed token"},
        {"an undeclared prefix", manifestWith("<asmv3:trustInfo/>"), "unbound prefix"},
        {"an attribute given twice", manifestWith(v3("<requestedExecutionLevel level=\"asInvoker\" level=\"x\"/>")),
         "duplicate attribute"},
        {"two root elements", manifestWith("") + "<assembly/>", "junk after document element"},
        {"an unknown level", manifestWith(v3("<requestedExecutionLevel level=\"administrator\"/>")),
         "asks for the level 'administrator', which is none of asInvoker, highestAvailable and requireAdministrator"},
        {"a level in other case", manifestWith(v3("<requestedExecutionLevel level=\"RequireAdministrator\"/>")),
         "'RequireAdministrator'"},
        {"no level", manifestWith(v3("<requestedExecutionLevel uiAccess=\"false\"/>")), "has no level"},
        {"bytes that are not UTF-8", manifestWith("<x a=\"\xC3\x28\"/>"), "not well-formed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManifestRights rights = readManifestRights(c.manifest);
        EXPECT_NE(rights.fault.find(c.fault), std::string::npos) << rights.fault;
        // Rewriting has to refuse these even for AsInvoker, the one level that a well-formed
        // manifest without any level accepts.
        EXPECT_NE(testsupport::refusal([&] { withExecutionLevel(c.manifest, ExecutionLevel::AsInvoker); }), "");
    }
}

// Everything but the level's value stays byte for byte, whatever the level
// was and becomes, on the launcher's own manifest.
TEST(Manifest, ChangesOnlyTheLevelOfTheLaunchersManifest) {
    const std::string launcher = readFile(QUORLIN_LAUNCHER_MANIFEST);
    ASSERT_EQ(readManifestRights(launcher).level, ExecutionLevel::AsInvoker);
    const std::string before = "<requestedExecutionLevel level=\"", after = "\" uiAccess=\"false\"/>";
    // The expected texts are made by cutting at this offset, so the launcher's manifest must hold
    // the element in exactly this spelling; if not, the assertion below stops the test before the
    // offset is used.
    const size_t at = launcher.find(before + "asInvoker" + after);
    ASSERT_NE(at, std::string::npos);
    // The two starting values have 9 and 20 letters, so the new value is at times longer, at times
    // shorter and at times the same length: asInvoker to requireAdministrator adds 11 bytes, and
    // the way back removes them.
    for (ExecutionLevel from : {ExecutionLevel::AsInvoker, ExecutionLevel::RequireAdministrator}) {
        std::string start = withExecutionLevel(launcher, from);
        for (ExecutionLevel to :
             {ExecutionLevel::AsInvoker, ExecutionLevel::HighestAvailable, ExecutionLevel::RequireAdministrator}) {
            SCOPED_TRACE(std::string(executionLevelName(from)) + " to " + executionLevelName(to));
            // Made from the untouched manifest and not from start, since the 9 bytes taken out are
            // the letters of asInvoker, which start may no longer hold. Equality then also shows
            // that the earlier level leaves no trace.
            std::string expected = launcher;
            expected.replace(at, before.size() + 9 + after.size(), before + executionLevelName(to) + after);
            EXPECT_EQ(withExecutionLevel(start, to), expected);
            ManifestRights rights = readManifestRights(expected);
            EXPECT_EQ(rights.fault, "");
            EXPECT_EQ(rights.level, to);
            EXPECT_FALSE(rights.uiAccess);
        }
    }
}

TEST(Manifest, AManifestWithoutALevelTakesOnlyAsInvoker) {
    const std::string bare = manifestWith("<dependency/>");
    // Having no level already means asInvoker, so the text comes back unchanged and no element is
    // added. A higher level has nothing to replace and is refused.
    EXPECT_EQ(withExecutionLevel(bare, ExecutionLevel::AsInvoker), bare);
    EXPECT_NE(testsupport::refusal([&] { withExecutionLevel(bare, ExecutionLevel::RequireAdministrator); })
                  .find("no requestedExecutionLevel"),
              std::string::npos);
    // This manifest does carry a level that can be read, so the refusal has to name the encoding
    // and not a missing element.
    const std::string wide = utf16le(manifestWith(v3("<requestedExecutionLevel level=\"asInvoker\"/>")));
    EXPECT_NE(testsupport::refusal([&] { withExecutionLevel(wide, ExecutionLevel::HighestAvailable); }).find("UTF-8"),
              std::string::npos);
}

class ManifestImage : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = testsupport::peFixture();
        // A skip in SetUp also keeps the test body from running, so the tests can use fixture
        // without checking it again.
        if (fixture.empty()) GTEST_SKIP() << "QUORLIN_PE_FIXTURE is not set";
    }
    // The fixture as a launcher image would be made of it, with a level.
    std::vector<Resource> madeWith(const std::string& stub, std::optional<ExecutionLevel> level) {
        // The built image is a temporary that is gone on return, hence Resource values here and
        // not the views that manifestOf works with.
        return readResources(buildLauncherImage(stub, contentAsking(level)).bytes);
    }
    std::string fixture;
};

TEST_F(ManifestImage, TheLauncherAsksForTheLevelAndKeepsItsOtherResources) {
    const std::string manifest = manifestOf(fixture);
    for (ExecutionLevel level : {ExecutionLevel::RequireAdministrator, ExecutionLevel::HighestAvailable}) {
        SCOPED_TRACE(executionLevelName(level));
        // The comparison is with an image built without a level, not with the bare fixture, so
        // that whatever building itself changes is on both sides.
        std::vector<Resource> plain = madeWith(fixture, std::nullopt), made = madeWith(fixture, level);
        // The loop pairs both lists by index, so a differing count has to end the test before
        // plain is read out of range.
        ASSERT_EQ(made.size(), plain.size());
        for (size_t i = 0; i < made.size(); i++) {
            // Compares addresses, so only the one entry that processManifest picks may differ; any
            // other manifest resource has to stay equal too.
            if (processManifest(made) == &made[i]) {
                EXPECT_EQ(made[i].data, withExecutionLevel(manifest, level));
                EXPECT_EQ(made[i].language, plain[i].language);
            } else {
                EXPECT_EQ(made[i].data, plain[i].data);
            }
        }
        // Made again from its own output, as a stub, it asks for what it is told.
        std::string elevated = buildLauncherImage(fixture, contentAsking(level)).bytes;
        // Going back to asInvoker must give the fixture's manifest byte for byte, which also
        // relies on the fixture asking for asInvoker itself.
        EXPECT_EQ(manifestOf(buildLauncherImage(elevated, contentAsking(ExecutionLevel::AsInvoker)).bytes), manifest);
    }
}

TEST_F(ManifestImage, ALauncherWithoutAManifestCannotAskForMore) {
    std::vector<Resource> resources = readResources(fixture);
    // Removes every manifest whatever its identifier or language, so none is left for the builder
    // to find.
    std::erase_if(resources, [](const Resource& r) { return isType(r, RT_MANIFEST_ID); });
    const std::string bare = writeResources(fixture, resources);
    // AsInvoker needs no manifest to change, as it is what Windows assumes anyway; only a higher
    // level has to be refused.
    EXPECT_NO_THROW(madeWith(bare, ExecutionLevel::AsInvoker));
    EXPECT_NE(testsupport::refusal([&] { madeWith(bare, ExecutionLevel::RequireAdministrator); })
                  .find("cannot make the launcher ask for requireAdministrator: it carries no manifest"),
              std::string::npos);
}

// A main program may be a 32-bit (PE32) image: its manifest is read all the
// same, though the packer writes only x86-64 images.
TEST_F(ManifestImage, ReadsTheManifestOfA32BitProgram) {
    std::string image = fixture;
    // The optional header follows the 4-byte signature and the 20-byte file header, hence 24.
    const size_t peAt = get32(image, 0x3C), optionalAt = peAt + 24;
    image[peAt + 4] = 0x4C, image[peAt + 5] = 0x01;            // machine: i386
    image[optionalAt] = 0x0B, image[optionalAt + 1] = 0x01;    // PE32
    // PE32 has its 16 directories of 8 bytes at offset 96, PE32+ at 112. The ranges overlap, but
    // substr copies the source first. The header's size field is left alone, so the section table
    // is still found at its old place.
    image.replace(optionalAt + 96, 128, image.substr(optionalAt + 112, 128));  // the directories, 16 bytes earlier
    for (int i = 0; i < 4; i++) image[optionalAt + 92 + i] = i == 0 ? 16 : 0;  // NumberOfRvaAndSizes
    // The same image has to be refused by resourceViews and read by programResourceViews, which
    // keeps 32-bit files out of the path for images the packer writes.
    EXPECT_NE(testsupport::refusal([&] { resourceViews(image); }), "");
    std::vector<ResourceView> views = programResourceViews(image);
    ASSERT_EQ(views.size(), resourceViews(fixture).size());
    EXPECT_EQ(manifestOf(image), manifestOf(fixture));
    // Asserted first because the lines below dereference the result.
    ASSERT_TRUE(programRights(image));
    EXPECT_EQ(programRights(image)->fault, "");
    EXPECT_TRUE(programRights(image)->present);
}
