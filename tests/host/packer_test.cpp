// The payload writer: entry order, refusals, the stored crc, the resource
// layout and the frame's window; its output read back by the launcher's reader.
#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY  // for the frame header reader
#include <zstd.h>

#include <filesystem>
#include <fstream>

#include "../../payload/crc.h"
#include "../../packer/pack/app_scan.h"
#include "../../packer/pack/payload_check.h"
#include "../../packer/pack/payload_reader.h"
#include "../../packer/pack/payload_writer.h"
#include "../../payload/payload_stream.h"
#include "payload_bytes.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace quorlin;

namespace {

// Owns one fresh directory for the lifetime of a test. The destructor removes it with everything
// in it, so a test that returns early from a failed ASSERT still cleans up.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/quorlin-pack-XXXXXX";
        // mkdtemp overwrites the six X characters in place, which is why the pattern is a writable
        // array and not a pointer to a literal.
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // Parent folders are made first because ofstream creates none. The temporary stream is
    // destroyed at the end of its statement, so the content is on disk before the method returns.
    void write(const std::string& relative, const std::string& content) {
        fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

private:
    fs::path path_;
};

std::vector<std::string> namesOf(const std::vector<PackEntry>& entries) {
    std::vector<std::string> names;
    for (const PackEntry& entry : entries) names.push_back(toUtf8(entry.name));
    return names;
}

TEST(AppScan, MainFirstThenFilesBeforeSubfoldersInCodeUnitOrder) {
    TempFolder app;
    for (const char* file : {"bin/main.exe", "b.dll", "B.txt", "a.dll", "lib/z", "lib/sub/x", "lib/a",
                             "Lib2/q", "_x"}) {
        app.write(file, file);
    }
    // A folder without files adds nothing to the expected list below.
    fs::create_directories(app.path() / "empty-folder");
    auto entries = scanApplication(app.path(), "bin/main.exe");
    // Code units decide the order: B (0x42) before _ (0x5F) before a (0x61), and likewise Lib2
    // before lib. Inside lib, the files a and z come before sub\x, although "sub" sorts before
    // "z".
    std::vector<std::string> expected = {"bin\\main.exe", "B.txt", "_x", "a.dll", "b.dll",
                                         "Lib2\\q", "lib\\a", "lib\\z", "lib\\sub\\x"};
    EXPECT_EQ(namesOf(entries), expected);
}

TEST(AppScan, RefusesAMissingFolderOrMainProgram) {
    TempFolder app;
    app.write("main.exe", "m");
    app.write("other/x", "x");
    EXPECT_THROW(scanApplication(app.path() / "nope", "main.exe"), PackError);
    EXPECT_THROW(scanApplication(app.path(), "missing.exe"), PackError);
    // The path exists but is a folder, not a file.
    EXPECT_THROW(scanApplication(app.path(), "other"), PackError);
    // The file exists, but outside the scanned folder.
    EXPECT_THROW(scanApplication(app.path() / "other", "../main.exe"), PackError);
    // An absolute path is refused even though it points at a file inside the folder.
    EXPECT_THROW(scanApplication(app.path(), app.path() / "main.exe"), PackError);
}

// Linux allows a backslash inside a file name, while entry names use it as the separator: this one
// file would read as b in folder a.
TEST(AppScan, RefusesABackslashInALinuxFileName) {
    TempFolder app;
    app.write("main.exe", "m");
    app.write("a\\b", "x");
    EXPECT_THROW(scanApplication(app.path(), "main.exe"), PackError);
}

// An entry built straight from its bytes. The default content serves the tests that care only
// about names.
PackEntry memory(const std::u16string& name, const std::string& data = "x") { return {name, {}, data}; }

PackOptions fastOptions() {
    PackOptions options;
    options.level = 3;
    return options;
}

TEST(PayloadWriter, RefusesNamesTheLauncherCannotUnpack) {
    struct Case {
        // The second member is a fragment expected in the refusal's message, so that a name
        // refused for some other reason does not pass.
        std::vector<PackEntry> entries;
        const char* why;
    } cases[] = {
        {{memory(std::u16string(1024, u'n'))}, "1024"},
        {{memory(u"Main.exe"), memory(u"lib\\A.dll"), memory(u"LIB\\a.DLL")}, "case is ignored"},
        {{memory(u"a\\\u00e9"), memory(u"A\\\u00c9")}, "case is ignored"},
        {{memory(u"a<b")}, "does not allow"},
        {{memory(u"a:b")}, "does not allow"},
        {{memory(u"a\\\x01")}, "does not allow"},
        {{memory(u"a\\..\\b")}, "'..'"},
        {{memory(u"trailing.")}, "space or a dot"},
        {{memory(u"dir \\x")}, "space or a dot"},
        {{memory(u"lib\\aux.txt")}, "device"},
        {{memory(u"COM1")}, "device"},
        {{memory(u"")}, "empty name"},
        {{memory(u"a\\\\b")}, "empty"},
    };
    for (const Case& c : cases) {
        std::string message = testsupport::refusal([&] { checkEntryNames(c.entries); });
        EXPECT_NE(message.find(c.why), std::string::npos) << toUtf8(c.entries.back().name) << ": " << message;
    }
    // Near misses that must be accepted: one unit below the refused length, a device name with a
    // further digit, a name that merely starts like a device, and a leading dot. An exception
    // escaping here fails the test.
    checkEntryNames({memory(std::u16string(1023, u'n')), memory(u"COM10"), memory(u"console.log"), memory(u".x")});
}

TEST(PayloadWriter, StoresOneForDataWhoseCrcIsZero) {
    EXPECT_EQ(crcAsStored(0), 1u);
    EXPECT_EQ(crcAsStored(0x12345678), 0x12345678u);
    // Empty data has a CRC-32 of 0, so the substitution shows in the encoded stream too: 2 bytes
    // of name, 2 of terminator, 8 of size, 4 of crc holding 1, then the 2-byte end marker.
    std::string stream = encodePayloadStream({memory(u"e", "")});
    EXPECT_EQ(stream, testbytes::rawEntry(u"e", "", 1) + testbytes::endMarker());
}

TEST(PayloadWriter, ResourceLayout) {
    std::string resource = writePayload({memory(u"main.exe", "hello")}, fastOptions());
    // The fixed parts take 3 + 4 + 8 = 15 bytes. Stopping here on a shorter result keeps the
    // unsigned subtractions below from wrapping round.
    ASSERT_GT(resource.size(), 15u);
    EXPECT_EQ(resource.substr(0, 3), "QZY");
    uint64_t trailerOffset = 0;
    // Little-endian, so the loop starts at the last byte, the most significant. The cast keeps
    // bytes above 127 from being sign-extended.
    for (int i = 7; i >= 0; i--) trailerOffset = (trailerOffset << 8) | (uint8_t)resource[resource.size() - 8 + i];
    // The offset gives the position of its own eight-byte field.
    EXPECT_EQ(trailerOffset, resource.size() - 8);
    EXPECT_EQ(resource.substr(resource.size() - 12, 4), std::string(4, '\0'));
    std::string frame = resource.substr(3, resource.size() - 15);
    // zstd reports the length of the first frame only, so equality means nothing follows it. An
    // error code is a huge value and fails the comparison as well.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());  // exactly one frame
}

TEST(PayloadWriter, WindowNeverExceedsTheLauncherLimit) {
    std::string content = testbytes::noise(1 << 20, 5);
    for (int level : {1, 19, 22}) {
        // 27 is the limit itself; 30 asks for eight times as much and must be brought down.
        for (unsigned windowLog : {27u, 30u}) {
            std::string frame = compressFrame(content, level, windowLog);
            ZSTD_frameHeader header;
            // Zero means the header was parsed completely; a positive result would be the number
            // of bytes still wanted or an error.
            ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
            EXPECT_LE(header.windowSize, 1ull << 27) << "level " << level;
        }
    }
}

// The whole folder packed, then decoded with the launcher's own reader.
TEST(PayloadWriter, RoundTripThroughTheLaunchersReader) {
    TempFolder app;
    std::string big = testbytes::noise(100000, 9);
    std::string zeroCrc = testbytes::withCrcZero("abc");
    // Checks the premise: without a true crc of 0 the last file would not exercise the
    // substitution.
    ASSERT_EQ(testbytes::crcOf(zeroCrc), 0u);
    app.write("main.exe", "MZ");
    app.write("data/big.bin", big);
    app.write("data/empty", "");
    app.write("data/zero-crc", zeroCrc);
    PackOptions options;
    options.level = 3;
    options.threads = 2;
    std::string resource = writePayload(scanApplication(app.path(), "main.exe"), options);

    // The last two entries spell out the stored crc of 1 instead of deriving it, so the
    // expectation does not lean on crcAsStored for them.
    std::string expected = testbytes::entry(u"main.exe", "MZ") + testbytes::entry(u"data\\big.bin", big) +
                           testbytes::rawEntry(u"data\\empty", "", 1) +
                           testbytes::rawEntry(u"data\\zero-crc", zeroCrc, 1) + testbytes::endMarker();
    PayloadStream stream;
    // Skips the three header bytes; the length still includes the trailer after the frame.
    openPayloadStream(&stream, (const uint8_t*)resource.data() + 3, resource.size() - 3);
    std::string decoded(expected.size(), '\0');
    EXPECT_TRUE(readPayload(&stream, decoded.data(), decoded.size()));
    closePayloadStream(&stream);
    EXPECT_EQ(decoded, expected);
}

TEST(PayloadWriter, SameInputGivesTheSameBytes) {
    TempFolder app;
    app.write("main.exe", testbytes::noise(300000, 1));
    app.write("x/y", "y");
    PackOptions options;
    options.level = 5;
    options.threads = 2;
    auto entries = scanApplication(app.path(), "main.exe");
    // The same entries are written twice with two threads, so output that depended on thread
    // timing could show up as a difference.
    EXPECT_EQ(writePayload(entries, options), writePayload(entries, options));
}

}  // namespace

namespace {

// Turns each reported entry into "name:size". A PackError passes through to the caller, which the
// refusal test relies on.
std::vector<std::string> entriesRead(const std::string& resource) {
    std::vector<std::string> lines;
    quorlin::readPayload(
        resource, [&](const quorlin::EntryInfo& e) { lines.push_back(toUtf8(e.name) + ":" + std::to_string(e.size)); },
        nullptr);
    return lines;
}

TEST(PayloadReader, ReadsWhatTheWriterWrote) {
    std::string resource = writePayload({memory(u"main.exe", "MZ"), memory(u"d\\e", ""), memory(u"d\\big", std::string(70000, 'q'))},
                                        fastOptions());
    EXPECT_EQ(entriesRead(resource), (std::vector<std::string>{"main.exe:2", "d\\e:0", "d\\big:70000"}));
}

TEST(PayloadReader, RefusesWhatTheLauncherCouldNotRead) {
    std::string good = writePayload({memory(u"main.exe", "MZ")}, fastOptions());
    std::string frame = good.substr(3, good.size() - 15);
    // A handmade zstd frame that is well formed except for its window. It starts with the format's
    // magic number, then a descriptor byte of 0, which means a window byte follows.
    std::string wideWindow = "\x28\xB5\x2F\xFD";
    wideWindow += '\x00';
    // The upper five bits hold the exponent above 10: (28 - 10) << 3 = 0x90, a window of 2^28
    // bytes.
    wideWindow += (char)((28 - 10) << 3);
    // A last, raw block of size 0. The explicit length is needed because the literal contains zero
    // bytes.
    wideWindow += std::string("\x01\x00\x00", 3);
    std::string noEndMarker = wrapPayloadResource(compressFrame(testbytes::entry(u"main.exe", "MZ"), 3, 27));
    // The altered trailer changes only the offset's most significant byte. The cases built with
    // wrapPayloadResource have an intact wrapping, so the fault lies in what it encloses.
    struct Case {
        const char* what;
        std::string resource;
    } cases[] = {
        {"wrong header", "QZX" + good.substr(3)},
        {"trailer offset", good.substr(0, good.size() - 1) + "\x01"},
        {"two frames", wrapPayloadResource(frame + frame)},
        {"window of 2^28", wrapPayloadResource(wideWindow)},
        {"no end marker", noEndMarker},
        {"too short", "QZY"},
    };
    for (const Case& c : cases) EXPECT_THROW(entriesRead(c.resource), PackError) << c.what;
}

}  // namespace

namespace {

// The index the packer writes beside a payload lists what the stream holds,
// and is refused for any other payload.
TEST(EntryIndexWriter, ListsTheStreamAndBindsToItsPayload) {
    PackOptions options;
    options.level = 3;
    // Needed for an index: encodeEntryIndex refuses a payload written without it, as the end of
    // this test shows.
    options.contentChecksum = true;
    std::vector<PackEntry> entries = {memory(u"main.exe", "MZ"), memory(u"d\\e", ""), memory(u"d\\z", testbytes::withCrcZero("z"))};
    std::vector<EntryInfo> written;
    std::string payload = writePayload(entries, options, &written);
    std::string index = encodeEntryIndex(payload, written);
    std::vector<EntryInfo> indexed = readEntryIndex(index, payload);
    ASSERT_EQ(indexed.size(), 3u);
    std::vector<std::string> fromIndex;
    for (const EntryInfo& e : indexed) fromIndex.push_back(toUtf8(e.name) + ":" + std::to_string(e.size));
    EXPECT_EQ(fromIndex, entriesRead(payload));
    EXPECT_EQ(indexed[2].storedCrc, 1u);  // the stored crc, as the stream holds it

    // Names and sizes stay equal, so only a binding that depends on the content can tell the two
    // payloads apart.
    entries[0].data = "MX";  // same length, other content
    std::string other = writePayload(entries, options);
    EXPECT_THROW(readEntryIndex(index, other), PackError);
    options.contentChecksum = false;
    EXPECT_THROW(encodeEntryIndex(writePayload(entries, options), written), PackError);
    std::string damaged = index;
    // A single flipped bit must be enough for a refusal.
    damaged[30] ^= 1;
    EXPECT_THROW(readEntryIndex(damaged, payload), PackError);
}

// verify's check: an index bound to the payload must still list exactly its
// entries, in order.
TEST(EntryIndexWriter, VerifyFindsAnIndexThatListsOtherEntries) {
    PackOptions options;
    options.level = 3;
    options.contentChecksum = true;
    std::vector<EntryInfo> written;
    std::string payload = writePayload({memory(u"main.exe", "MZ"), memory(u"a", "aa"), memory(u"b", "b")}, options, &written);
    // The unaltered list passes, so the refusals below come from the alterations.
    EXPECT_NO_THROW(checkEntryIndex(encodeEntryIndex(payload, written), payload, written));
    struct Case {
        const char* what;
        std::vector<EntryInfo> listed;
    };
    // Each case starts as a copy of the correct list and then gets one alteration, matched by
    // position in the lines that follow.
    std::vector<Case> cases = {{"another size", written}, {"another crc", written}, {"another name", written},
                               {"swapped", written},      {"one missing", written}, {"one more", written}};
    cases[0].listed[1].size = 3;
    cases[1].listed[2].storedCrc ^= 1;
    // Differs only in case, so names are compared exactly here, unlike in the duplicate check of
    // checkEntryNames.
    cases[2].listed[1].name = u"A";
    std::swap(cases[3].listed[1], cases[3].listed[2]);
    cases[4].listed.pop_back();
    cases[5].listed.push_back({u"c", 1, 1});
    for (const Case& c : cases) {
        // The altered list is encoded for the very payload it is checked against, so the binding
        // holds and only the listing disagrees.
        EXPECT_THROW(checkEntryIndex(encodeEntryIndex(payload, c.listed), payload, written), PackError) << c.what;
    }
}

}  // namespace
