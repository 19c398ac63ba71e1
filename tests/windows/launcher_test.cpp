// The real launcher under Wine: payloads placed in copies of the built
// launcher, run as processes with their own unpack directory.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#define ZSTD_STATIC_LINKING_ONLY  // for the frame header size
#include <zstd.h>

#include <thread>

#include "../../packer/pack/payload_reader.h"
#include "../../packer/pack/payload_writer.h"
#include "../host/payload_bytes.h"
#include "harness.h"
#include "test_paths.h"

using namespace harness;
using quorlin::PackEntry;

namespace {

// Leaves the middle member of PackEntry at its default, so a test gives just a name and bytes. It
// is a different function from testbytes::entry, whose result is a piece of raw stream to be
// joined with others.
PackEntry entry(const std::u16string& name, const std::string& data) { return {name, {}, data}; }

// Goes through the packer's own writer. Tests that need a stream put together by hand use
// testbytes::entry, endMarker and resourceFor instead.
std::string payloadOf(const std::vector<PackEntry>& entries) {
    quorlin::PackOptions options;
    options.level = 3;
    return quorlin::writePayload(entries, options);
}

// One test's world: a folder holding its launcher and its local app data.
struct Scene {
    // These four members initialise in the order they are declared, and the later ones are built
    // from the earlier: moving folder below launcher would read a string not yet constructed.
    std::wstring folder = freshFolder(L"scene");
    std::wstring launcher = folder + L"\\app.exe";
    std::wstring appData = folder + L"\\appdata";
    // The constructor does not create this folder. A test that needs something in it beforehand
    // makes it itself, and its absence after a run shows that the launcher wrote nothing there.
    std::wstring unpack = appData + L"\\Quorlin";

    // With std::nullopt the launcher is a bare copy of the stub. No entry index is placed here
    // either; tests that want one call makeLauncher again on the same path, which overwrites this
    // copy.
    explicit Scene(const std::optional<std::string>& resource) {
        CreateDirectoryW(appData.c_str(), nullptr);
        makeLauncher(launcher, resource);
    }
    // Repeated calls use the same launcher and the same unpack directory, so the first is a cold
    // start and a later one finds the files of the earlier. The launcher's own path goes first on
    // the command line.
    Outcome start(const std::vector<std::wstring>& arguments = {}, const std::map<std::wstring, std::wstring>& env = {}) {
        std::wstring line = quoteForCommandLine(launcher);
        for (const std::wstring& argument : arguments) line += L" " + quoteForCommandLine(argument);
        return run(launcher, line, appData, env);
    }
    // A file that cannot be opened reads as "<missing>", not as an empty string, so comparing with
    // "" also proves that the file is there.
    std::string file(const std::wstring& name) { return readFile(unpack + L"\\" + name); }
};

// Cases must use these constants themselves, not a copy of the text: the first test also compares
// the pointers to tell a header failure from a decoding one. The plain "\n" matches because the
// harness turns "\r\n" into "\n".
const char* const HEADER_MESSAGE = "Error, couldn't find attached data header.\n";
const char* const DECODE_MESSAGE = "Error, couldn't decode attached data.\n";

// Damages a good payload in one place per case, from the outermost check inwards: no resource,
// then the three leading bytes "QZY", then the zstd frame behind them.
TEST(Launcher, PayloadsThatCannotBeReadEndWithTheirMessage) {
    std::string good = payloadOf({entry(u"main.exe", probeBytes())});
    std::string corrupt = good;
    // The frame starts at offset 3, after "QZY", and its first block header follows the frame
    // header: with a frame header of 6 bytes, byte 9 is changed. In a zstd block header bit 0
    // marks the last block and bits 1 and 2 hold the type, so or-ing 0x06 (binary 110) makes the
    // type 3.
    corrupt[3 + ZSTD_frameHeaderSize(good.data() + 3, good.size() - 3)] |= 0x06;  // a reserved block type
    struct Case {
        const char* what;
        std::optional<std::string> resource;
        const char* message;
    } cases[] = {
        {"no payload", std::nullopt, HEADER_MESSAGE},
        {"wrong magic", "QX" + good.substr(2), HEADER_MESSAGE},
        {"wrong format byte", "QZZ" + good.substr(3), HEADER_MESSAGE},
        {"shorter than the header", std::string("QZ"), HEADER_MESSAGE},
        {"truncated frame", good.substr(0, good.size() / 2), DECODE_MESSAGE},
        {"header only", std::string("QZY"), DECODE_MESSAGE},
        {"corrupt frame", corrupt, DECODE_MESSAGE},
    };
    for (const Case& c : cases) {
        // A new scene for each case, so that files left by one case cannot hide or cause a result
        // in the next.
        Scene scene(c.resource);
        Outcome result = scene.start();
        EXPECT_EQ(result.exitCode, 2u) << c.what;
        // These two messages are expected on standard output, with standard error empty; the
        // refusals tested further down are expected on standard error.
        EXPECT_EQ(result.out, c.message) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        // A wrong header stops the run before anything is decoded; a frame
        // that fails later leaves what was written before on disk.
        if (c.message == HEADER_MESSAGE) {
            EXPECT_FALSE(exists(scene.unpack)) << c.what;
        }
    }
}

// No local application data folder: the start is refused naming the
// variable it comes from, before anything is written.
TEST(Launcher, UnknownCacheFolderIsRefusedNamingItsVariable) {
    Scene scene(payloadOf({entry(u"main.exe", probeBytes())}));
    // The empty folder becomes an addition with an empty value, which environmentBlock erases: the
    // launcher starts without QUORLIN_TEST_LOCALAPPDATA, not with an empty one.
    Outcome result = run(scene.launcher, quoteForCommandLine(scene.launcher), L"");
    // rfind with position 0 tests for a prefix: the result is 0 when the message starts with this
    // text. What follows the variable's name is left open.
    EXPECT_EQ(result.err.rfind("Error, couldn't expand the unpack directory '{CACHE_DIR}\\Quorlin': "
                               "the environment variable LOCALAPPDATA ", 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitCode, 2u);
}

// A folder of the unpack directory that another user may change: the start
// is refused naming it, and nothing is written in it.
TEST(Launcher, AFolderOthersMayChangeIsRefused) {
    Scene scene(payloadOf({entry(u"main.exe", probeBytes())}));
    // Made before the launcher runs, so that the launcher meets a folder that already has the wide
    // access list instead of making one of its own.
    ASSERT_TRUE(CreateDirectoryW(scene.unpack.c_str(), nullptr));
    EXPLICIT_ACCESS_W everyone = {};
    everyone.grfAccessPermissions = GENERIC_ALL;
    everyone.grfAccessMode = GRANT_ACCESS;
    // Files and folders created below would inherit the grant as well, so the contents are open to
    // others and not just the folder.
    everyone.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    everyone.Trustee.ptstrName = (wchar_t*)L"EVERYONE";
    PACL acl = nullptr;
    // With no old list given, the new one holds just this entry. The system allocates it, so it
    // has to be freed with LocalFree.
    ASSERT_EQ(SetEntriesInAclW(1, &everyone, nullptr, &acl), (DWORD)ERROR_SUCCESS);
    // Replaces the access list and leaves the owner as it was, so what this step adds is the
    // access of others.
    DWORD set = SetNamedSecurityInfoW((wchar_t*)scene.unpack.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, acl, nullptr);
    // Freed before the result is asserted, since a failed ASSERT leaves the test at once.
    LocalFree(acl);
    ASSERT_EQ(set, (DWORD)ERROR_SUCCESS);
    Outcome result = scene.start();
    EXPECT_EQ(result.err, "Error, couldn't unpack into '" + utf8(scene.unpack) +
                              "': the folder is not the user's own, or others may change what is in it.\n");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_FALSE(exists(scene.unpack + L"\\main.exe"));
}

// Covers folders several levels deep, names outside ASCII and a file of 300000 bytes, first
// written and then found again by a second start.
TEST(Launcher, FirstRunWritesSecondRunReuses) {
    std::string big = testbytes::noise(300000, 4);
    Scene scene(payloadOf({entry(u"main.exe", probeBytes()), entry(u"top.dll", "top"),
                           entry(u"lib\\deep\\er\\big.bin", big), entry(u"lib\\small.txt", "small"),
                           entry(u"donn\u00e9es\\\u4e2d\u6587.txt", "unicode")}));
    Outcome first = scene.start();
    ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;
    EXPECT_EQ(scene.file(L"main.exe"), probeBytes());
    EXPECT_EQ(scene.file(L"top.dll"), "top");
    EXPECT_EQ(scene.file(L"lib\\deep\\er\\big.bin"), big);
    EXPECT_EQ(scene.file(L"lib\\small.txt"), "small");
    EXPECT_EQ(scene.file(L"donn\u00e9es\\\u4e2d\u6587.txt"), "unicode");

    // Files held against writing: the second run succeeds only if it opens
    // none of them for writing.
    std::vector<HANDLE> held;
    for (const wchar_t* name : {L"main.exe", L"top.dll", L"lib\\deep\\er\\big.bin", L"lib\\small.txt",
                                L"donn\u00e9es\\\u4e2d\u6587.txt"}) {
        // The handle shares reading and deleting but not writing, so the launcher can still check
        // these files and start main.exe from the unpack directory.
        held.push_back(holdAgainstWriting(scene.unpack + L"\\" + name));
        ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
    Outcome second = scene.start();
    // Released before the expectations, so the files are free again whatever the second run gave.
    for (HANDLE handle : held) CloseHandle(handle);
    EXPECT_EQ(second.exitCode, 0u) << second.out << second.err;
    EXPECT_EQ(second.err, "");
    // "self" is the path the probe itself ran from: the child must be the unpacked copy, although
    // its first argument names the launcher.
    EXPECT_EQ(probeReport(second.out)["self"], utf8(scene.unpack + L"\\main.exe"));
}

TEST(Launcher, ChangedFileIsRewrittenFromItsFirstByte) {
    Scene scene(payloadOf({entry(u"main.exe", probeBytes()), entry(u"keep.txt", "keep"),
                           entry(u"changed.txt", "original content")}));
    ASSERT_EQ(scene.start().exitCode, 0u);
    // 43 characters over the original 16. A rewrite that did not cut the file would leave 27
    // characters of this text behind the original, and the comparison below would fail.
    writeFile(scene.unpack + L"\\changed.txt", "a longer replacement text that must go away");
    // Held while its neighbour is rewritten: one changed file must not cause the intact one to be
    // opened for writing.
    HANDLE keep = holdAgainstWriting(scene.unpack + L"\\keep.txt");
    Outcome again = scene.start();
    CloseHandle(keep);
    EXPECT_EQ(again.exitCode, 0u) << again.err;
    EXPECT_EQ(scene.file(L"changed.txt"), "original content");
    EXPECT_EQ(scene.file(L"keep.txt"), "keep");
}

// The CRC-32 of no bytes is 0, so an empty file and an entry with checksum 0 both meet that value.
// Zero must count as an ordinary checksum, not as a sign that there is no file.
TEST(Launcher, EmptyEntryAndZeroCrcEntryArePresent) {
    std::string zero = testbytes::withCrcZero("data");
    Scene scene(payloadOf({entry(u"main.exe", probeBytes()), entry(u"empty", ""), entry(u"sub\\zero", zero)}));
    ASSERT_EQ(scene.start().exitCode, 0u);
    EXPECT_EQ(scene.file(L"empty"), "");
    EXPECT_EQ(scene.file(L"sub\\zero"), zero);
    // With the file gone there are no bytes to write, yet the second start must create it again. A
    // launcher that creates files on their first byte of data would fail here.
    DeleteFileW((scene.unpack + L"\\empty").c_str());
    ASSERT_EQ(scene.start().exitCode, 0u);
    EXPECT_TRUE(exists(scene.unpack + L"\\empty"));
}

TEST(Launcher, NamesThatWouldLeaveTheUnpackDirectoryAreRefused) {
    // From appdata\Quorlin, "..\escaped.txt" leads to appdata\escaped.txt, and
    // "sub\..\..\escaped.txt" goes down one folder and up two to the same place. The others name a
    // drive, a drive's root, and a name with a colon in it, which Windows reads as a drive or as a
    // stream of a file.
    for (std::u16string name : {u"..\\escaped.txt", u"sub\\..\\..\\escaped.txt", u"C:\\escaped.txt",
                                u"\\escaped.txt", u"x:stream"}) {
        // Joined by hand instead of through writePayload, so the test rests on the launcher's own
        // check. The good entry comes first to show at which point the run stops.
        std::string stream = testbytes::entry(u"main.exe", probeBytes()) + testbytes::entry(name, "bad") +
                             testbytes::endMarker();
        Scene scene(testbytes::resourceFor(stream));
        Outcome result = scene.start();
        EXPECT_EQ(result.exitCode, 2u) << utf8(std::wstring(name.begin(), name.end()));
        EXPECT_EQ(result.out, DECODE_MESSAGE);
        // This is where the first two names would land; the line below covers the name that begins
        // with C:.
        EXPECT_FALSE(exists(scene.appData + L"\\escaped.txt"));
        EXPECT_FALSE(exists(L"C:\\escaped.txt"));
        EXPECT_TRUE(exists(scene.unpack + L"\\main.exe"));  // entries before it stay
    }
}

// A component Windows maps to a device: the data would go to the device and
// no file would exist, so the launcher refuses the name before it writes.
TEST(Launcher, DeviceNamesAreRefused) {
    // The list varies what Windows ignores in such a name: letter case, an extension, a trailing
    // dot, and spaces before the dot, so "nul  .txt" counts as NUL. It also has superscript digits
    // after COM and LPT, and a device name as a folder in the middle of a path.
    for (std::u16string name : {u"NUL", u"con", u"PRN", u"aux.txt", u"sub\\aux.txt", u"COM0", u"com9", u"LPT1.log",
                                u"lpt\u00b9", u"COM\u00b2", u"LPT\u00b3", u"CONIN$", u"conout$", u"NUL.", u"nul  .txt",
                                u"dir\\Con\\x.txt"}) {
        // Copying unit by unit keeps the text intact because wchar_t is 16 bits wide on Windows,
        // the same as char16_t.
        std::string what = utf8(std::wstring(name.begin(), name.end()));
        std::string stream = testbytes::entry(u"main.exe", probeBytes()) + testbytes::entry(name, "to a device") +
                             testbytes::endMarker();
        Scene scene(testbytes::resourceFor(stream));
        Outcome result = scene.start();
        EXPECT_EQ(result.exitCode, 2u) << what;
        EXPECT_EQ(result.out, DECODE_MESSAGE) << what;
        // Nothing but the entry before it: no file, no folder for the name.
        std::vector<std::wstring> present;
        // Lists the folder instead of asking for the name, because a question about a device name
        // may be answered by the device. The listing also shows a folder such as "sub" or "dir"
        // made on the way.
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((scene.unpack + L"\\*").c_str(), &found);
        // If the listing cannot be opened, present stays empty and the comparison below fails,
        // since main.exe is expected in it.
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) present.push_back(found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        EXPECT_EQ(present, std::vector<std::wstring>{L"main.exe"}) << what;
    }
}

// Two obstacles, one expected message: a directory in the place of a file, and a file in the place
// of a directory. In the second case the message names the file that was to be written, lib\x.dll,
// and not the folder that could not be made.
TEST(Launcher, WhatStandsInTheWayOfAFileGivesTheOpenMessage) {
    Scene scene(payloadOf({entry(u"main.exe", probeBytes()), entry(u"lib\\x.dll", "x")}));
    CreateDirectoryW(scene.unpack.c_str(), nullptr);
    CreateDirectoryW((scene.unpack + L"\\main.exe").c_str(), nullptr);  // a directory where the file belongs
    Outcome blocked = scene.start();
    EXPECT_EQ(blocked.exitCode, 2u);
    EXPECT_EQ(blocked.err, "Error, failed to open '" + utf8(scene.unpack) + "\\main.exe' for writing.\n");

    Scene other(payloadOf({entry(u"main.exe", probeBytes()), entry(u"lib\\x.dll", "x")}));
    CreateDirectoryW(other.unpack.c_str(), nullptr);
    writeFile(other.unpack + L"\\lib", "a file where a directory belongs");
    Outcome blockedDirectory = other.start();
    EXPECT_EQ(blockedDirectory.exitCode, 2u);
    EXPECT_EQ(blockedDirectory.err, "Error, failed to open '" + utf8(other.unpack) + "\\lib\\x.dll' for writing.\n");
}

// Checks the way through two command lines: the one quoted here for the launcher, and the one the
// launcher hands to its child.
TEST(Launcher, ArgumentsReachTheChildUnchanged) {
    std::vector<std::wstring> arguments = {L"abc",         L"C:\\dir\\",  L"two words", L"a\"b",
                                           L"a\\\"b",      L"say \"hi\"", L"C:\\Program Files\\",
                                           L"x\\\\y z",    L"",           L"tab\there", L"caf\u00e9 \u4e2d"};
    for (const wchar_t* folderName : {L"plain", L"with space"}) {
        std::wstring folder = freshFolder(folderName);
        Scene scene(payloadOf({entry(u"main.exe", probeBytes())}));
        std::wstring launcher = folder + L"\\my app.exe";
        if (std::wstring(folderName) == L"plain") launcher = folder + L"\\app.exe";
        // The launcher runs from another folder than the scene's but still unpacks into the
        // scene's appdata, so its path can vary without touching the rest.
        CopyFileW(scene.launcher.c_str(), launcher.c_str(), FALSE);
        std::wstring line = quoteForCommandLine(launcher);
        for (const std::wstring& argument : arguments) line += L" " + quoteForCommandLine(argument);
        Outcome result = run(launcher, line, scene.appData);
        ASSERT_EQ(result.exitCode, 0u) << result.err;
        auto report = probeReport(result.out);
        // 11 arguments and the program's name make 12. The count has to be asserted first: a key
        // absent from the report reads as an empty string, which would pass for the empty
        // argument.
        ASSERT_EQ(report["argc"], std::to_string(arguments.size() + 1));
        EXPECT_EQ(report["arg0"], utf8(launcher));
        for (size_t i = 0; i < arguments.size(); i++) {
            EXPECT_EQ(report["arg" + std::to_string(i + 1)], utf8(arguments[i])) << i;
        }
    }
}

// Compares the variables the launcher sets for its child with facts known from outside: the
// process id given by run, the scene's folders, and the command line as it was typed.
TEST(Launcher, ChildSeesTheMarkers) {
    Scene scene(payloadOf({entry(u"main.exe", probeBytes())}));
    // Called by a relative name without its extension, as a shell may do.
    Outcome result = run(scene.launcher, L"app one", scene.appData);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
    auto report = probeReport(result.out);
    EXPECT_EQ(report["BELVAK_ONEFILE_PARENT"], std::to_string(result.processId));
    EXPECT_EQ(report["BELVAK_ONEFILE_DIRECTORY"], utf8(scene.folder));
    // The first word as the caller wrote it, whereas arg0 below is expected to be the launcher's
    // full path.
    EXPECT_EQ(report["BELVAK_ORIGINAL_ARGV0"], "app");
    // count tells an absent variable from an empty one; operator[] would give an empty string for
    // both.
    EXPECT_EQ(report.count("BELVAK_ONEFILE_START"), 0u);  // no template used {TIME}
    EXPECT_EQ(report["QUORLIN_APP_DIR"], utf8(scene.unpack));
    EXPECT_EQ(report["arg0"], utf8(scene.launcher));
    EXPECT_EQ(report["arg1"], "one");
}

TEST(Launcher, ExitCodeComesBackWhole) {
    Scene scene(payloadOf({entry(u"main.exe", probeBytes())}));
    // The last two are 0xC0000005 and 0xFFFFFFFF. They have the top bit set, so a code cut to 8
    // bits or refused as a negative number on its way would show here.
    for (const wchar_t* code : {L"0", L"1", L"3221225477", L"4294967295"}) {
        Outcome result = scene.start({}, {{L"QUORLIN_PROBE_EXIT", code}});
        EXPECT_EQ(std::to_wstring(result.exitCode), code) << result.err;
    }
}

TEST(Launcher, PayloadWithoutEntriesCannotLaunch) {
    Scene scene(payloadOf({}));
    Outcome result = scene.start();
    EXPECT_EQ(result.exitCode, 2u);
    // The error number and its text come from the system, so just the start and the end are fixed.
    // The ")" directly before the final line feed also rules out a line break at the end of the
    // system's text.
    EXPECT_EQ(result.err.rfind("Error, couldn't launch child ([Error ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_EQ(result.err.substr(result.err.size() - 2), ")\n");
}

TEST(Launcher, FrameOfAnotherWriterIsUnpacked) {
    // The same payload stream compressed by the zstd tool built for Windows.
    std::string stream = testbytes::entry(u"main.exe", probeBytes()) + testbytes::entry(u"d\\f", "from zstd") +
                         testbytes::endMarker();
    std::wstring folder = freshFolder(L"zstd");
    writeFile(folder + L"\\stream", stream);
    // --long=27 lets the tool use a window of up to 2^27 bytes, 128 MiB. The last argument is
    // empty because this program is not a launcher and needs no unpack folder.
    Outcome zstd = run(QUORLIN_TEST_ZSTD, L"zstd -q -19 --long=27 \"" + folder + L"\\stream\" -o \"" + folder +
                                          L"\\stream.zst\"", L"");
    // Asserted, because without an output file readFile would return "<missing>" and the launcher
    // would then be tested on that text.
    ASSERT_EQ(zstd.exitCode, 0u) << zstd.err;
    Scene scene(quorlin::wrapPayloadResource(readFile(folder + L"\\stream.zst")));
    Outcome result = scene.start();
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_EQ(scene.file(L"d\\f"), "from zstd");
}

TEST(Launcher, ExampleBuiltWithThePayloadAtBuildTime) {
    std::wstring appData = freshFolder(L"example");
    Outcome result = run(QUORLIN_TEST_EXAMPLE, L"quorlin-example first \"second arg\"", appData);
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_NE(result.out.find("  [2] second arg\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("data\\greeting.txt says: Greetings from a file"), std::string::npos) << result.out;
    // This example unpacks into a directory of its own below the same local app data, not into
    // Quorlin. The expected text is exactly 10 characters long, hence the substr.
    EXPECT_EQ(readFile(appData + L"\\Quorlin Examples\\hello\\1.0\\data\\lang\\greetings.ini").substr(0, 10), "en = Hello");
}

// ---- Starts with an entry index --------------------------------------------

using testbytes::Indexed;
using testbytes::packWithIndex;

// The payload with bytes in the middle of its frame damaged: the binding (the
// length, the header and the trailer) still holds, but any decoding fails.
// A start that succeeds with it decoded nothing.
std::string damagedInTheMiddle(std::string payload) {
    // Changes one byte in 97 across the middle third: for 300000 bytes, 1031 bytes from offset
    // 100000 on. XOR with a value other than zero alters the byte for certain, and the length
    // stays the same. The payload is a copy, so the caller's one remains good.
    for (size_t at = payload.size() / 3; at < payload.size() * 2 / 3; at += 97) payload[at] ^= 0x5A;
    return payload;
}

// Base of the tests that start with an index. Their common trick is to swap the payload for a
// damaged one after a good first start: success then means that the files were accepted from the
// index, and the decode message means that the frame was read.
class IndexedLauncher : public testing::Test {
protected:
    void SetUp() override {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        // On the serial path the damaged payloads would be decoded and these tests would fail for
        // no reason of their own. A skip in SetUp also keeps the test's body from running.
        if (info.dwNumberOfProcessors < 2) GTEST_SKIP() << "one processor: the launcher takes the serial path";
    }
    // Declared before app, which copies it while it is being initialised.
    const std::string big = testbytes::noise(400000, 8);
    const std::vector<PackEntry> app = {entry(u"main.exe", probeBytes()), entry(u"lib\\a.dll", "alpha"),
                                        entry(u"lib\\deep\\big.bin", big), entry(u"data\\b.txt", "beta")};
};

TEST_F(IndexedLauncher, AllIntactStartsTheChildWithoutDecoding) {
    Indexed packed = packWithIndex(app);
    Scene scene(packed.payload);
    makeLauncher(scene.launcher, packed.payload, packed.index);
    Outcome first = scene.start();
    ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;
    EXPECT_EQ(scene.file(L"lib\\deep\\big.bin"), big);

    // Replaces just the launcher file; the unpack directory keeps what the first start wrote,
    // which is what makes the next start warm.
    makeLauncher(scene.launcher, damagedInTheMiddle(packed.payload), packed.index);
    // Code 7 can be told from the launcher's own failure code 2 and from a default of 0, so it
    // shows that the child really ran.
    Outcome warm = scene.start({}, {{L"QUORLIN_PROBE_EXIT", L"7"}});
    EXPECT_EQ(warm.exitCode, 7u) << warm.out << warm.err;
    EXPECT_EQ(probeReport(warm.out)["self"], utf8(scene.unpack + L"\\main.exe"));

    // With a file missing the same launcher must decode, and meets the damage.
    DeleteFileW((scene.unpack + L"\\data\\b.txt").c_str());
    Outcome missing = scene.start();
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_EQ(missing.out, DECODE_MESSAGE);
}

TEST_F(IndexedLauncher, OnlyTheChangedAndTheMissingFileAreWritten) {
    Indexed packed = packWithIndex(app);
    Scene scene(packed.payload);
    makeLauncher(scene.launcher, packed.payload, packed.index);
    ASSERT_EQ(scene.start().exitCode, 0u);
    // Both texts are 5 bytes long, so the size cannot give the change away and the content has to
    // be checked.
    writeFile(scene.unpack + L"\\lib\\a.dll", "ALPHA");  // same size, other content
    DeleteFileW((scene.unpack + L"\\lib\\deep\\big.bin").c_str());
    // Held files cannot be rewritten: the run succeeds only if it leaves them.
    std::vector<HANDLE> held;
    for (const wchar_t* name : {L"main.exe", L"data\\b.txt"}) held.push_back(holdAgainstWriting(scene.unpack + L"\\" + name));
    Outcome again = scene.start();
    for (HANDLE handle : held) CloseHandle(handle);
    EXPECT_EQ(again.exitCode, 0u) << again.out << again.err;
    EXPECT_EQ(scene.file(L"lib\\a.dll"), "alpha");
    EXPECT_EQ(scene.file(L"lib\\deep\\big.bin"), big);
}

// An index that cannot be used leaves the serial path, which decodes on every
// start: over intact files, the damaged payload shows that it did.
TEST_F(IndexedLauncher, AnIndexThatDoesNotBelongIsIgnored) {
    Indexed packed = packWithIndex(app);
    std::vector<PackEntry> changed = app;
    // Differs from the packed app in the case of five letters, so names and sizes agree and the
    // index is well formed, yet it describes another payload.
    changed[1] = entry(u"lib\\a.dll", "ALPHA");
    std::string badChecksum = packed.index;
    // One flipped bit in the last byte is enough to make the index unusable.
    badChecksum.back() ^= 1;
    struct Case {
        const char* what;
        std::optional<std::string> index;
        uint32_t exitCode;
    } cases[] = {
        {"its own index", packed.index, 0},
        {"the index of another payload", packWithIndex(changed).index, 2},
        {"a damaged index", badChecksum, 2},
        {"no index, as a payload placed at build time", std::nullopt, 2},
    };
    // The first case is the control: it ends with 0 over the same damaged payload, so the 2 of the
    // others comes from the index they were given.
    for (const Case& c : cases) {
        Scene scene(packed.payload);
        makeLauncher(scene.launcher, packed.payload, packed.index);
        ASSERT_EQ(scene.start().exitCode, 0u) << c.what;
        // makeLauncher copies the stub afresh before it adds resources, so with no index given
        // none is left over from the launcher before.
        makeLauncher(scene.launcher, damagedInTheMiddle(packed.payload), c.index);
        Outcome result = scene.start();
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what << ": " << result.out << result.err;
        if (c.exitCode == 2) {
            EXPECT_EQ(result.out, DECODE_MESSAGE) << c.what;
        }
    }
}

// A warm start opens nothing for writing, empty files included, whether it
// checks the files against the entry index or decodes: the first start's
// child holds an empty file open without write sharing while a second start
// runs.
TEST(Launcher, WarmStartWithEmptyFilesWritesNothing) {
    // Two empty files, because two different holders are used: the child of the first start keeps
    // empty.txt open, and the test itself holds the one in pkg.
    std::vector<PackEntry> app = {entry(u"main.exe", probeBytes()), entry(u"empty.txt", ""),
                                  entry(u"pkg\\__init__.py", ""), entry(u"data.bin", "data")};
    for (bool withIndex : {false, true}) {
        Indexed packed = packWithIndex(app);
        Scene scene(packed.payload);
        if (withIndex) makeLauncher(scene.launcher, packed.payload, packed.index);
        const char* how = withIndex ? "with the index" : "decoding";
        ASSERT_EQ(scene.start().exitCode, 0u) << how;
        std::wstring started = scene.folder + L"\\started";
        Outcome holder;
        std::thread first([&] {
            holder = scene.start({}, {{L"QUORLIN_PROBE_HOLD", L"empty.txt"}, {L"QUORLIN_PROBE_STARTED_FILE", started},
                                      {L"QUORLIN_PROBE_SLEEP_MS", L"4000"}});
        });
        // Waits up to 1500 * 20 ms = 30 s for the file by which the child reports that it runs.
        // From there the second start has to fall within the 4000 ms the child sleeps.
        for (int i = 0; i < 1500 && !exists(started); i++) Sleep(20);
        HANDLE held = holdAgainstWriting(scene.unpack + L"\\pkg\\__init__.py");
        Outcome second = scene.start();
        CloseHandle(held);
        // Joined before holder is read, as the thread writes it, and before the scene it refers to
        // goes away. Use no ASSERT between the thread's start and this line: leaving early would
        // destroy a thread still joinable, which ends the whole test program.
        first.join();
        EXPECT_EQ(second.exitCode, 0u) << how << ": " << second.out << second.err;
        EXPECT_EQ(second.err, "") << how;
        EXPECT_EQ(holder.exitCode, 0u) << how << ": " << holder.err;
    }
}

// A file is reused only when its whole size and its CRC-32 match, whether
// the start checks it against the entry index or decodes.
TEST(Launcher, FileOfAnotherSizeIsRewrittenWhateverItsCrc) {
    std::vector<PackEntry> app = {entry(u"main.exe", probeBytes()), entry(u"forged.txt", "the entry's bytes"),
                                  entry(u"big.bin", "hello")};
    // Both ways of checking files need the same strict comparison, so the same two altered files
    // are tried on each.
    for (bool withIndex : {false, true}) {
        Indexed packed = packWithIndex(app);
        Scene scene(packed.payload);
        if (withIndex) makeLauncher(scene.launcher, packed.payload, packed.index);
        const char* how = withIndex ? "with the index" : "decoding";
        ASSERT_EQ(scene.start().exitCode, 0u) << how;
        // Another size with the stored CRC-32.
        writeFile(scene.unpack + L"\\forged.txt", testbytes::withCrcOf("the entry's bytes", "other"));
        // 4 GiB + 5 bytes that begin with the entry's 5: equal in the low 32
        // bits of the size. Sparse, so it costs no disk.
        HANDLE big = CreateFileW((scene.unpack + L"\\big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                 nullptr);
        ASSERT_NE(big, INVALID_HANDLE_VALUE) << how;
        DWORD returned = 0;
        DeviceIoControl(big, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        DWORD written = 0;
        WriteFile(big, "hello", 5, &written, nullptr);
        LARGE_INTEGER size;
        // 4294967301 bytes: 1 in the high 32 bits and 5 in the low ones. A comparison of the low
        // half alone would take the file for the 5 bytes of "hello".
        size.QuadPart = (1LL << 32) + 5;
        ASSERT_TRUE(SetFilePointerEx(big, size, nullptr, FILE_BEGIN)) << how;
        // Sets the size to the current position, which is why the pointer is moved first.
        ASSERT_TRUE(SetEndOfFile(big)) << how;
        // The handle was opened without sharing, so the launcher could not open the file while it
        // stays open.
        CloseHandle(big);

        Outcome again = scene.start();
        EXPECT_EQ(again.exitCode, 0u) << how << ": " << again.err;
        EXPECT_EQ(scene.file(L"forged.txt"), "the entry's bytes") << how;
        WIN32_FILE_ATTRIBUTE_DATA facts;
        ASSERT_TRUE(GetFileAttributesExW((scene.unpack + L"\\big.bin").c_str(), GetFileExInfoStandard, &facts));
        // The size is asked of the file system: a high half of 0 shows that the file was cut, and
        // the next line then checks the bytes left.
        EXPECT_EQ(facts.nFileSizeHigh, 0u) << how;
        EXPECT_EQ(scene.file(L"big.bin"), "hello") << how;
    }
}

}  // namespace
