// The packer's guards: names shown escaped, strict UTF-8, a file that changes
// while it is packed, what verify accepts against the launcher's own name
// rules, the main program's image and the output path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "../../packer/pack/app_scan.h"
#include "../../packer/pack/package_info.h"
#include "../../packer/pack/payload_reader.h"
#include "../../packer/text/display_text.h"
#include "../../packer/pe/main_program.h"
#include "../../packer/pack/output_file.h"
#include "../../packer/pack/payload_check.h"
#include "../../packer/pack/payload_writer.h"
#include "../../payload/entry_name.h"
#include "payload_bytes.h"
#include "scratch_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace quorlin;

namespace {

// Feeds the packer small folders, payloads and program images made on the spot, and compares
// either the result or the wording of the refusal. The helper refusal() runs a step and gives the
// message it was refused with, or an empty string when it went through, so a table of cases can
// hold both outcomes. Tests that need files put them into a Scratch of their own, while payloadOf
// and image build their input in memory. Verify is also run on random names and held against the
// launcher's isUnpackableName, so the two sets of rules cannot drift apart unnoticed.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using testsupport::refusal;

TEST(DisplayText, EscapesWhatCouldForgeOrHideText) {
    struct Case {
        std::u16string name;
        const char* shown;
    } cases[] = {
        {u"lib\\x.dll", "lib\\x.dll"},
        {u"a\nb", "a\\nb"},
        {u"a\r\tb", "a\\r\\tb"},
        {u"\x1b[2Jc", "\\x1b[2Jc"},
        {u"del\x7f", "del\\x7f"},
        {u"c1\u0080", "c1\\u0080"},
        {u"rtl\u202egnp.exe", "rtl\\u202egnp.exe"},
        {u"bom\ufeff", "bom\\ufeff"},
        {u"lone\xdc80", "lone\\udc80"},
        {u"caf\u00e9 \U0001F600", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
    };
    // The backslash of a path stays single here, so an escape such as \n in the output can also be
    // a folder separator followed by n; the aim is a name that cannot act on the terminal, not one
    // that can be read back.
    for (const Case& c : cases) EXPECT_EQ(escapeName(c.name), std::string(c.shown)) << c.shown;
    EXPECT_EQ(escapeBytes("lib\xc1\x9cx\x80\n\xe2\x80\xae"), "lib\\xc1\\x9cx\\x80\\n\\u202e");
    EXPECT_EQ(jsonString(u"a\"\\\n\x1b\xd800\u00e9"), "\"a\\\"\\\\\\u000a\\u001b\\ud800\xc3\xa9\"");
}

TEST(DisplayText, AcceptsOnlyStrictUtf8) {
    // Overlong forms are the ones to watch: a lax decoder turns C1 9C into 0x5C, a backslash, E0
    // 80 AF into a slash and C0 80 into NUL. ED A0 80 would be the surrogate U+D800, F4 90 80 80
    // lies just past U+10FFFF, and E2 82 ends before its third byte.
    const char* invalid[] = {"\xc1\x9c",         "\xc0\x80",     "\x80",         "a\xbf",
                             "\xed\xa0\x80",     "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
                             "\xe2\x82",         "\xfe"};
    std::u16string out;
    for (const char* bytes : invalid) EXPECT_FALSE(decodeUtf8(bytes, out)) << escapeBytes(bytes);
    // One character of each length from one to four bytes; the last, U+1F600, must come out as the
    // surrogate pair D83D DE00.
    ASSERT_TRUE(decodeUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", out));
    EXPECT_EQ(out, u"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(toUtf16("lib\xc1\x9cx"), u"lib\ufffd\ufffdx");  // never a separator
}

// Another process rewrites the file at a known point: after the packer's
// first read of it and before the check that it did not change.
TEST(PayloadWriter, RefusesAFileThatChangesWhileItIsPacked) {
    struct Case {
        const char* what;
        // Decides how big.bin, 300000 bytes long, is read: below a limit of 1 << 20 it is read
        // once as a whole, with a limit of 0 it is read twice.
        uint64_t wholeFileLimit;
        const char* rewrite;  // a shell command on $F
        bool refused;
    } cases[] = {
        {"read once, rewritten in place", 1 << 20, "printf XXXX | dd of=\"$F\" conv=notrunc status=none", true},
        {"read once, grown", 1 << 20, "printf more >> \"$F\"", true},
        {"read twice, rewritten with its time kept",
         0, "cp -p \"$F\" \"$F.keep\" && printf XXXX | dd of=\"$F\" conv=notrunc status=none && touch -r \"$F.keep\" \"$F\"",
         true},
        {"read twice, shrunk", 0, "truncate -s 10 \"$F\"", true},
        // What was stored is what was read and checked: nothing is damaged.
        {"read once, rewritten with its time kept", 1 << 20,
         "cp -p \"$F\" \"$F.keep\" && printf XXXX | dd of=\"$F\" conv=notrunc status=none && touch -r \"$F.keep\" \"$F\"",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch app;
        app.write("main.exe", "MZ");
        fs::path big = app.write("big.bin", testbytes::noise(300000, 4));
        PackOptions options;
        options.level = 1;
        options.wholeFileLimit = c.wholeFileLimit;
        // The hook runs inside writePayload and gets each entry in turn, so it must let main.exe
        // pass; otherwise the rewrite would run at the wrong moment as well.
        options.afterFirstRead = [&](const PackEntry& entry) {
            if (entry.source != big) return;
            std::string command = "F='" + big.string() + "'; " + c.rewrite;
            ASSERT_EQ(std::system(command.c_str()), 0);
        };
        std::string resource;
        std::string message = refusal([&] { resource = writePayload(scanApplication(app.path, "main.exe"), options); });
        if (c.refused) {
            EXPECT_NE(message.find("big.bin changed while it was packed"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, "");
            // An empty message only says that nothing was refused; verifying the resource shows
            // that what was stored still fits its own checks, although the file on disk has other
            // bytes by now.
            EXPECT_EQ(verifyPayload(resource).files, 2u);
        }
    }
}

TEST(PayloadWriter, ReadsALargeFileInChunksWithTheSameResult) {
    Scratch app;
    app.write("main.exe", "MZ");
    app.write("big.bin", testbytes::noise(3 << 20, 8));
    auto entries = scanApplication(app.path, "main.exe");
    PackOptions whole, chunked;
    whole.level = chunked.level = 1;
    // Far below the 3 MiB of big.bin, so that file takes the chunked way while the two bytes of
    // main.exe are still read whole. How a file is read must not show in the payload, hence the
    // comparison of whole resources.
    chunked.wholeFileLimit = 1000;
    std::string expected = writePayload(entries, whole);
    EXPECT_EQ(writePayload(entries, chunked), expected);
    // The first read's CRC-32 summed in blocks on two threads: one block, an
    // even and an odd count, a last block shorter than the others.
    for (uint64_t block : {uint64_t(4) << 20, uint64_t(1) << 20, uint64_t(3) << 19, uint64_t(1000001)}) {
        // For 3145728 bytes these sizes give one block, three blocks, two blocks, and four blocks
        // of which the last has only 145725 bytes.
        chunked.crcBlockSize = block;
        EXPECT_EQ(writePayload(entries, chunked), expected) << block;
    }
}

// Builds a payload resource straight from names, each entry holding the two bytes MZ, without
// scanning a folder. That way a payload can carry names the scan might never deliver. The order is
// kept, and the first name is the main program.
std::string payloadOf(const std::vector<std::u16string>& names) {
    std::vector<PackEntry> entries;
    for (const std::u16string& name : names) entries.push_back({name, {}, std::string("MZ")});
    return wrapPayloadResource(compressFrame(encodePayloadStream(entries), 1, 27));
}

// The clashes between a file and a folder are tried in both orders and with other case and
// slashes: a/b is a file, so A\B\c, which needs it as a folder, must be refused because Windows
// takes both for the same name.
TEST(Verify, RefusesWhatTheLauncherRefusesOrCannotStart) {
    struct Case {
        std::vector<std::u16string> names;
        const char* message;
    } cases[] = {
        {{u"main.exe", u"..\\evil.dll"}, "entry '..\\evil.dll' would be refused by the launcher"},
        {{u"main.exe", u"a\\.. \\b"}, "would be refused"},
        {{u"main.exe", u"a/../../b"}, "would be refused"},
        {{u"main.exe", u"C:x"}, "entry 'C:x' would be refused"},
        {{u"main.exe", u"\\x"}, "would be refused"},
        {{u"main.exe", u"/x"}, "would be refused"},
        {{u"main.exe", u"a.txt:stream"}, "would be refused"},
        {{u"main.exe", u"lib\\COM\u00b9.dll"}, "would be refused"},
        {{u"CONOUT$"}, "would be refused"},
        {{u"main.exe", u"lib", u"lib\\x"}, "entry 'lib\\x' needs a folder where an earlier entry is a file"},
        {{u"main.exe", u"LIB\\x", u"lib"}, "entry 'lib' is a file where an earlier entry needs a folder"},
        {{u"main.exe", u"a/b", u"A\\B\\c"}, "needs a folder"},
        {{std::u16string(763, u'm')}, "the main program, has a name too long"},
        {{u"main.exe", u"a\nb"}, "entry 'a\\nb' holds a character Windows does not allow"},
        {{u"main.exe", u"what?"}, "does not allow"},
        {{u"main.exe", u"a|b"}, "does not allow"},
    };
    for (const Case& c : cases) {
        std::string message = refusal([&] { verifyPayload(payloadOf(c.names)); });
        // Only a part of the message is compared, so a case may give just the words that tell its
        // reason from the others.
        EXPECT_NE(message.find(c.message), std::string::npos) << escapeName(c.names.back()) << ": " << message;
    }
    // Near misses that must pass: a main program name one character shorter than the refused 763,
    // a folder lib that holds both a file and a folder, and console.log, which merely begins like
    // the device name CON.
    EXPECT_EQ(verifyPayload(payloadOf({std::u16string(762, u'm'), u"lib\\a", u"lib\\b\\c", u"console.log"})).files, 4u);
}

// Whatever verify accepts, the launcher's own name rules accept too, and no
// entry stands where another needs a folder.
TEST(Verify, SaysOkOnlyForNamesTheLauncherAccepts) {
    // Few characters, picked so that short random names often hit a rule: separators, dots, spaces
    // and a colon, and the letters for device names such as CON, NUL, LPT1 and, at the full length
    // of seven, CONOUT$.
    const std::u16string alphabet = u"ab. \\/:CONULPTX1$\u00b9";
    // The fixed seed gives the same names in every run, so a failure can be repeated and the two
    // counts at the end are stable.
    std::mt19937 random(20261216);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<std::u16string> names(1 + random() % 4);
        for (std::u16string& name : names) {
            name.resize(1 + random() % 7);
            for (char16_t& unit : name) unit = alphabet[random() % alphabet.size()];
        }
        // Nothing more is asked of a refused set, so verify being too strict would show only in
        // the count of accepted rounds.
        if (!refusal([&] { verifyPayload(payloadOf(names)); }).empty()) {
            refused++;
            continue;
        }
        accepted++;
        for (const std::u16string& name : names) EXPECT_TRUE(isUnpackableName(name.c_str())) << escapeName(name);
        for (const std::u16string& a : names) {
            for (const std::u16string& b : names) {
                // Both names are brought to one case and one separator first, since Windows would
                // treat a and A/b as a file and a path through it. Comparing the raw names would
                // miss that clash.
                std::u16string file = foldCase(a), other = foldCase(b);
                for (std::u16string* text : {&file, &other}) {
                    for (char16_t& unit : *text) unit = unit == u'/' ? u'\\' : unit;
                }
                // rfind from position 0 finds the text only at the very start, so 0 means that one
                // name, followed by a separator, begins the other. A name compared with itself
                // never matches, because the separator makes it longer.
                EXPECT_NE(other.rfind(file + u"\\", 0), 0u) << escapeName(a) << " and " << escapeName(b);
            }
        }
    }
    // The generator explores both sides of the rules.
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 300);
}

// A minimal PE header: MZ, e_lfanew, "PE\0\0", machine, characteristics.
std::string image(uint16_t machine, uint16_t characteristics) {
    // The signature takes 4 bytes and the COFF file header 20, so the image ends right after the
    // characteristics, its last field.
    std::string bytes(0x80 + 24, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // e_lfanew is a little-endian number of four bytes; 0x80 fits the lowest one and the others
    // are zero already.
    bytes[0x3C] = (char)0x80;
    // The length of 4 must be given, because a string made from the bare literal would end at the
    // first NUL and the signature would lose its two zero bytes.
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    // The low byte goes first: machine 0x8664 is stored as 64 86. The characteristics stand 18
    // bytes into the file header, at 0x80 + 4 + 18 = 0x96.
    bytes[0x84] = (char)(machine & 0xFF);
    bytes[0x85] = (char)(machine >> 8);
    bytes[0x96] = (char)(characteristics & 0xFF);
    bytes[0x97] = (char)(characteristics >> 8);
    return bytes;
}

// In the characteristics, 0x0002 marks an executable image and 0x2000 a DLL. So 0x0022 is a plain
// program, 0x2022 is refused as a DLL although it is marked executable, and 0x0020 lacks the
// executable mark.
TEST(MainProgram, MustBeAWindowsProgram) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;  // empty: accepted without a note
    } cases[] = {
        {"x86-64", image(0x8664, 0x0022), ""},
        {"x86", image(0x14C, 0x0102), "is a 32-bit x86 program"},
        {"ARM64", image(0xAA64, 0x0022), "is an ARM64 program"},
        {"a DLL", image(0x8664, 0x2022), "not a Windows program: it is a DLL"},
        {"an object not marked executable", image(0x8664, 0x0020), "not marked executable"},
        {"another machine", image(0x1C4, 0x0022), "machine type 0x01c4"},
        {"a script", "console.log(1)\n", "no MZ header"},
        {"two bytes MZ", "MZ", "too short"},
        {"an MS-DOS program", "MZ" + std::string(100, '\0'), "no PE header"},
        {"empty", "", "no MZ header"},
    };
    Scratch folder;
    for (const Case& c : cases) {
        fs::path file = folder.write("main.exe", c.bytes);
        std::string result = refusal([&] {
            std::string note = checkMainProgram(file);
            // A refusal is thrown but a note is returned, so the note is thrown too and both reach
            // the table as one string. A program accepted without a note throws an empty message,
            // which refusal() gives back as an empty string.
            throw PackError(note.empty() ? "" : "note: " + note);
        });
        // An empty text is found in any string, so the cases that expect nothing need an exact
        // comparison.
        if (*c.message == 0) EXPECT_EQ(result, "") << c.what;
        else EXPECT_NE(result.find(c.message), std::string::npos) << c.what << ": " << result;
    }
}

TEST(AppScan, MatchesTheMainProgramIgnoringCaseAndKeepsTheRealName) {
    Scratch app;
    app.write("Bin/Main.EXE", "MZ");
    app.write("a.dll", "d");
    auto entries = scanApplication(app.path, "bin/MAIN.exe");
    // The main program has to come first, and its name is the one on disk, not the one asked for,
    // with the separator turned into a backslash.
    EXPECT_EQ(entries.front().name, u"Bin\\Main.EXE");
    EXPECT_EQ(entries.size(), 2u);
}

TEST(OutputFile, RefusesWhatIsNotAPlainNewOrOldFile) {
    Scratch place;
    fs::path input = place.write("app/main.exe", "MZ");
    fs::create_directories(place.path / "folder");
    // Two more names for the input itself. Comparing paths would let them pass, so the check has
    // to recognise the file behind a name, or packing could overwrite its own input.
    fs::create_hard_link(input, place.path / "hard.exe");
    fs::create_symlink(input, place.path / "soft.exe");
    // Opening a FIFO normally waits for a process at the other end, so a check that simply opened
    // the output would hang here.
    ASSERT_EQ(mkfifo((place.path / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path output;
        const char* message;
    } cases[] = {
        {input, "is a file of the application folder"},
        {place.path / "hard.exe", "is a file of the application folder"},
        {place.path / "soft.exe", "is a file of the application folder"},
        {place.path / "folder", "is a folder"},
        {place.path / "fifo", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {place.path / "aux.exe", "reserves for a device"},
        {place.path / "Lpt1", "reserves for a device"},
    };
    for (const Case& c : cases) {
        std::string message = refusal([&] { checkOutputPath(c.output, {{input, "a file of the application folder"}}); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.output << ": " << message;
    }
    // Not wrapped in refusal(), so an exception from this call fails the test: a path where
    // nothing exists yet must be accepted.
    checkOutputPath(place.path / "new.exe", {{input, "a file of the application folder"}});
}

// A temporary file is a dot, the output's name, 16 hexadecimal digits and .partial, in the
// output's own folder. Each false row breaks one part or more: another folder, a g among the
// digits, only 15 digits, no dot and digits, another output's name.
TEST(OutputFile, KnowsItsOwnTemporaryFilesAndNoOtherFile) {
    Scratch place;
    fs::path output = place.path / "app" / "out.exe";
    fs::create_directories(place.path / "app" / "sub");
    struct Case {
        fs::path file;
        bool temporary;
    } cases[] = {
        {place.path / "app" / ".out.exe.0123456789abcdef.partial", true},
        {place.path / "app" / "sub" / ".out.exe.0123456789abcdef.partial", false},
        {place.path / "app" / ".out.exe.0123456789abcdeg.partial", false},
        {place.path / "app" / ".out.exe.0123456789abcde.partial", false},
        {place.path / "app" / "out.exe.partial", false},
        {place.path / "app" / ".other.exe.0123456789abcdef.partial", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isTemporaryFileOf(output, c.file), c.temporary) << c.file;
}

TEST(OutputFile, ReplacesOnlyTheOutputAndLeavesNoTemporaryFile) {
    Scratch place;
    fs::path output = place.write("out.exe", "old");
    // Looks like a temporary file but lacks the leading dot and the digits, so it belongs to the
    // user and must survive the write.
    fs::path planted = place.write("out.exe.partial", "mine");
    writeOutputFile(output, "new", true);
    EXPECT_EQ(readFile(output), "new");
    EXPECT_EQ(readFile(planted), "mine");
    EXPECT_NE(fs::status(output).permissions() & fs::perms::owner_exec, fs::perms::none);
    int files = 0;
    for (auto& item : fs::directory_iterator(place.path)) files += item.is_regular_file();
    // The output and the planted file; a temporary file left behind would make it three, since the
    // iterator lists names with a leading dot as well.
    EXPECT_EQ(files, 2);
    std::string message = refusal([&] { writeOutputFile(place.path / "missing" / "out.exe", "x", false); });
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

}  // namespace

namespace {

TEST(PackageReader, NamesWhatItCannotRead) {
    Scratch place;
    fs::create_directories(place.path / "folder");
    place.write("empty.exe", "");
    place.write("text.exe", "plain text");
    // Begins with MZ, so it gets past the test that stops text.exe and must be refused later, for
    // lacking the rest of a program's headers.
    place.write("stub.exe", "MZ and nothing a program has");
    struct Case {
        fs::path file;
        const char* message;
    } cases[] = {
        {place.path / "folder", "is a folder"},
        {place.path / "missing.exe", "cannot read"},
        {place.path / "empty.exe", "neither a payload nor an executable"},
        {place.path / "text.exe", "neither a payload nor an executable"},
        {place.path / "stub.exe", "stub.exe: not a Windows x86-64 executable"},
    };
    for (const Case& c : cases) {
        // What list, verify and extract read, and what info reads.
        for (std::string message : {refusal([&] { quorlin::loadPayload(c.file); }),
                                    refusal([&] { quorlin::readPackageInfo(c.file); })}) {
            EXPECT_NE(message.find(c.message), std::string::npos) << c.file << ": " << message;
        }
    }
    // The header's length is passed explicitly, so that a zero byte in it could not cut the string
    // short. The word after it is no real payload, yet loading accepts it: loadPayload goes by the
    // header, returns the file's bytes with the header still in front, and leaves the decoding to
    // others.
    std::string payload = quorlin::loadPayload(place.write("payload.bin", std::string((const char*)PAYLOAD_HEADER, sizeof PAYLOAD_HEADER) + "rest"));
    EXPECT_EQ(payload.size(), sizeof PAYLOAD_HEADER + 4);
}

}  // namespace
