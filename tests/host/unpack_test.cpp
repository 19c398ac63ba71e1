// File unpacking against the in-memory file system of the fake seam: reuse,
// the directory walk, refused names and every failure path.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "../../launcher/messages.h"
#include "../../payload/entry_name.h"
#include "../../payload/payload_format.h"
#include "../../payload/payload_stream.h"
#include "../../payload/unpack.h"
#include "../../payload/unpack_progress.h"
#include "../fake_os/fake_os.h"
#include "payload_bytes.h"

namespace {

// The unpacking's state, as the launcher's run sequence owns it; each test
// begins with it emptied.
UnpackContext unpacking;
Messages messages;  // where a failure is worded, as the launcher words it

using testbytes::entry;
using testbytes::rawEntry;

const std::u16string UNPACK = u"C:\\Users\\user1\\AppData\\Local\\Quorlin";

int firstWrites;
void cancelAtFirstWrite(void* context);

class Unpack : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::System& s = fake::system();
        for (auto dir : {u"C:\\Users", u"C:\\Users\\user1", u"C:\\Users\\user1\\AppData",
                         u"C:\\Users\\user1\\AppData\\Local"}) {
            s.directories.insert(dir);
        }
        ASSERT_TRUE(copyBounded(unpacking.directory, UNPACK.c_str(), WIDE_PATH_CAPACITY));
        unpacking.childProgram[0] = 0;
        endUnpackContext(&unpacking);
    }

    // Runs the unpacking over a payload stream; the resource outlives it.
    void unpack(const std::string& stream) {
        resource_ = testbytes::resourceFor(stream);
        ASSERT_TRUE(openPayloadStream(&unpacking.stream, (const uint8_t*)resource_.data() + 3, resource_.size() - 3));
        UnpackFailure failure;
        if (!unpackPayload(&unpacking, &failure)) failToUnpack(&messages, &failure);  // as the launcher reports it
        closePayloadStream(&unpacking.stream);
    }

    // Runs the unpacking over a payload stream with a cancel at its first
    // write, which it must end with; the failure it gives.
    UnpackFailure unpackCancelledAtFirstWrite(const std::string& stream) {
        resource_ = testbytes::resourceFor(stream);
        UnpackFailure failure;
        unpacking.progress = UnpackProgress();
        unpacking.progress.onFirstWrite = cancelAtFirstWrite;
        unpacking.progress.firstWriteContext = &unpacking.progress;
        firstWrites = 0;
        EXPECT_TRUE(openPayloadStream(&unpacking.stream, (const uint8_t*)resource_.data() + 3, resource_.size() - 3));
        EXPECT_FALSE(unpackPayload(&unpacking, &failure));
        closePayloadStream(&unpacking.stream);
        return failure;
    }

    std::string file(const std::u16string& name) { return fake::system().files.at(UNPACK + u"\\" + name).content; }
    bool exists(const std::u16string& name) { return fake::system().files.count(UNPACK + u"\\" + name) > 0; }

    std::vector<std::string> logOf(const std::string& prefix) {
        std::vector<std::string> lines;
        for (const std::string& line : fake::system().log) {
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    // The names that got a new file renamed over them.
    std::vector<std::string> replaced() {
        std::vector<std::string> names;
        for (const std::string& line : logOf("replace")) names.push_back(line.substr(line.find(" -> ") + 4));
        return names;
    }

    std::string resource_;
};

const std::string APP = entry(u"main.exe", "MZ main") + entry(u"data\\a.txt", "alpha") +
                        entry(u"data\\deep\\b.bin", std::string(70000, 'b')) + entry(u"empty", "") +
                        testbytes::endMarker();

TEST_F(Unpack, FirstRunWritesEverythingAndSecondRunReuses) {
    unpack(APP);
    EXPECT_EQ(file(u"main.exe"), "MZ main");
    EXPECT_EQ(file(u"data\\a.txt"), "alpha");
    EXPECT_EQ(file(u"data\\deep\\b.bin"), std::string(70000, 'b'));
    EXPECT_EQ(file(u"empty"), "");
    EXPECT_EQ(std::u16string(unpacking.childProgram), UNPACK + u"\\main.exe");

    fake::system().log.clear();
    unpacking.childProgram[0] = 0;
    endUnpackContext(&unpacking);
    unpack(APP);
    // Every file is intact, the empty one included: nothing is opened for
    // writing, no directory is made and {HOME} is never expanded.
    EXPECT_EQ(logOf("open"), std::vector<std::string>{});
    EXPECT_EQ(logOf("mkdir"), std::vector<std::string>{});
    EXPECT_EQ(unpacking.present.count, 0);
    EXPECT_EQ(std::u16string(unpacking.childProgram), UNPACK + u"\\main.exe");
}

// Reaches the progress it cancels through the context it is given.
void cancelAtFirstWrite(void* context) {
    firstWrites++;
    osAtomicIncrement(&((UnpackProgress*)context)->cancel);
}

// What a progress window reads: the first write is announced once and only
// on a start that writes, the bytes written (and, checked as it goes, those
// kept) are counted, and a cancel stops the unpacking before its next file.
TEST_F(Unpack, ProgressIsCountedAndACancelStopsBeforeTheNextFile) {
    EXPECT_EQ(unpackCancelledAtFirstWrite(APP).result, UNPACK_CANCELLED);
    EXPECT_EQ(firstWrites, 1);
    EXPECT_EQ(file(u"main.exe"), "MZ main");  // the file begun before the cancel is whole
    EXPECT_FALSE(exists(u"data\\a.txt"));
    EXPECT_EQ(unpacking.progress.done, 7u);

    unpacking.progress = UnpackProgress();
    unpack(APP);  // the first file is kept, the others written
    EXPECT_EQ(file(u"data\\deep\\b.bin"), std::string(70000, 'b'));

    // A start that finds every file intact announces nothing and counts them all.
    unpacking.progress = UnpackProgress();
    unpacking.progress.onFirstWrite = cancelAtFirstWrite;
    unpacking.progress.firstWriteContext = &unpacking.progress;
    firstWrites = 0;
    endUnpackContext(&unpacking);
    unpack(APP);
    EXPECT_EQ(firstWrites, 0);
    EXPECT_EQ(unpacking.progress.done, 7u + 5u + 70000u);
    EXPECT_EQ(unpacking.progress.cancel, 0u);
    unpacking.progress = UnpackProgress();
}

// A file larger than a chunk is no reason to keep a cancelled start going:
// it stops after the chunk the cancel came in, and the next start writes it
// again whole.
TEST_F(Unpack, ACancelStopsALargeFileAfterItsChunk) {
    const std::string large = entry(u"big.bin", std::string(3 * PAYLOAD_DATA_CHUNK, 'b')) + entry(u"after.txt", "x") +
                              testbytes::endMarker();
    EXPECT_EQ(unpackCancelledAtFirstWrite(large).result, UNPACK_CANCELLED);
    EXPECT_EQ(unpacking.progress.done, PAYLOAD_DATA_CHUNK);
    EXPECT_FALSE(exists(u"after.txt"));

    unpacking.progress = UnpackProgress();
    unpack(large);
    EXPECT_EQ(file(u"big.bin"), std::string(3 * PAYLOAD_DATA_CHUNK, 'b'));
    EXPECT_EQ(file(u"after.txt"), "x");
    unpacking.progress = UnpackProgress();
}

TEST_F(Unpack, OnlyAChangedFileIsRewrittenFromItsFirstByte) {
    unpack(APP);
    fake::system().files[UNPACK + u"\\data\\a.txt"] = fake::file("ALPHA and more");
    fake::system().log.clear();
    unpack(APP);
    EXPECT_EQ(file(u"data\\a.txt"), "alpha");
    EXPECT_EQ(replaced(), std::vector<std::string>{fake::narrow(UNPACK) + "\\data\\a.txt"});
    EXPECT_EQ(fake::system().files.size(), 4u);  // no new file left behind
}

// The reuse rule judges size and CRC-32 together: a file of another size is
// rewritten without being read, even when its CRC-32 matches.
TEST_F(Unpack, AFileOfAnotherSizeIsRewrittenWhateverItsCrc) {
    unpack(APP);
    struct Case {
        const char* what;
        std::string onDisk;
    };
    std::string longer = testbytes::withCrcOf("alpha", "alpha plus a forged tail");
    ASSERT_EQ(testbytes::crcOf(longer), testbytes::crcOf("alpha"));
    for (const Case& c : {Case{"forged CRC-32, longer", longer}, Case{"empty", ""}, Case{"prefix", "alp"}}) {
        fake::system().files[UNPACK + u"\\data\\a.txt"] = fake::file(c.onDisk);
        fake::system().log.clear();
        unpack(APP);
        EXPECT_EQ(file(u"data\\a.txt"), "alpha") << c.what;
        EXPECT_EQ(replaced().size(), 1u) << c.what;
    }
}

TEST_F(Unpack, DirectoryWalkOrder) {
    unpack(entry(u"main.exe", "m") + entry(u"a\\b\\f", "f") + testbytes::endMarker());
    std::string u = fake::narrow(UNPACK);
    // Deepest first: a\b is tried, but below the unpack directory folders
    // are reached from its handle, so the missing a is found there and no
    // call for a\b reaches the system until a is made.
    std::vector<std::string> expected = {
        "mkdir " + u + " -> 0",              // containing directory of main.exe
        "mkdir " + u + "\\a -> 0",
        "mkdir " + u + "\\a\\b -> 0",
    };
    EXPECT_EQ(logOf("mkdir"), expected);
    EXPECT_EQ(file(u"a\\b\\f"), "f");
    // The profile folder seeded the cache, so nothing above the unpack
    // directory was handed to the system.
    EXPECT_EQ(std::u16string(unpacking.present.entries[0]), u"C:\\Users\\user1");
}

TEST_F(Unpack, WalkStopsAtTheDriveAndNeverCreatesIt) {
    ASSERT_TRUE(copyBounded(unpacking.directory, u"E:\\x", WIDE_PATH_CAPACITY));
    fake::system().directories.insert(u"E:");
    unpack(entry(u"m", "m") + testbytes::endMarker());
    EXPECT_EQ(logOf("mkdir"), std::vector<std::string>{"mkdir E:\\x -> 0"});
}

TEST_F(Unpack, CacheStopsGrowingAtItsCapacity) {
    std::string stream = entry(u"main.exe", "m");
    for (int i = 0; i < 1100; i++) {
        std::string directory = "d" + std::to_string(i);
        stream += entry(std::u16string(directory.begin(), directory.end()) + u"\\f", "x");
    }
    stream += entry(u"d1099\\g", "y");
    unpack(stream + testbytes::endMarker());
    EXPECT_EQ(unpacking.present.count, DIRECTORY_CACHE_CAPACITY);
    EXPECT_EQ(file(u"d1099\\f"), "x");
    // Past the capacity, every file in a directory the cache does not hold
    // costs one create call, which finds the directory present.
    auto mkdirs = logOf("mkdir");
    EXPECT_EQ(mkdirs.size(), 1u + 1100u + 1u);
    EXPECT_EQ(mkdirs.back(), "mkdir " + fake::narrow(UNPACK) + "\\d1099 -> 183");
}

TEST_F(Unpack, StoredCrcOfZeroStillMakesTheFilePresent) {
    unpack(entry(u"main.exe", "m") + rawEntry(u"empty-other-writer", "", 0) + testbytes::endMarker());
    EXPECT_TRUE(exists(u"empty-other-writer"));
}

TEST_F(Unpack, PresentFileWhoseCrcIsZeroIsReused) {
    std::string data = testbytes::withCrcZero("abc");
    ASSERT_EQ(testbytes::crcOf(data), 0u);
    unpack(entry(u"main.exe", "m") + rawEntry(u"zero", data, 0) + testbytes::endMarker());
    EXPECT_EQ(file(u"zero"), data);
    fake::system().log.clear();
    unpack(entry(u"main.exe", "m") + rawEntry(u"zero", data, 0) + testbytes::endMarker());
    EXPECT_TRUE(logOf("open").empty());
}

TEST_F(Unpack, EndMarkerAloneWritesNothing) {
    unpack(testbytes::endMarker());
    EXPECT_TRUE(fake::system().files.empty());
    EXPECT_EQ(unpacking.childProgram[0], 0);
}

TEST_F(Unpack, ForwardSlashNamesGetNoDirectories) {
    fake::system().directories.insert(UNPACK);
    fake::system().directories.insert(UNPACK + u"\\pre");
    unpack(entry(u"m", "m") + entry(u"pre/x", "x") + testbytes::endMarker());
    // The fake file system knows only backslashes; what matters is that the
    // walk made no directory for "pre/": only the unpack directory is tried.
    EXPECT_EQ(logOf("mkdir"), std::vector<std::string>{"mkdir " + fake::narrow(UNPACK) + " -> 183"});
}

TEST_F(Unpack, LongestNameIsReadWhole) {
    ASSERT_TRUE(copyBounded(unpacking.directory, u"C:", WIDE_PATH_CAPACITY));
    std::u16string name(1023, u'n');
    unpack(entry(u"m", "m") + entry(name, "n") + testbytes::endMarker());
    EXPECT_EQ(fake::system().files.at(u"C:\\" + name).content, "n");
}

class UnpackDeathTest : public Unpack {
protected:
    // Runs the unpacking in a death-test child with standard output routed to
    // standard error, where the death test reads it.
    void expectExit(const std::string& stream, int code, const std::string& pattern) {
        EXPECT_EXIT(
            {
                dup2(2, 1);
                unpack(stream);
            },
            testing::ExitedWithCode(code), pattern);
    }
};

TEST_F(UnpackDeathTest, NamesThatLeaveTheUnpackDirectoryAreUndecodable) {
    for (std::u16string name : {u"C:\\evil", u"\\evil", u"/evil", u"a\\..\\..\\evil", u"..",
                                u"a/../../evil", u"file:stream", u"a\\.. \\b", u"...\\x"}) {
        expectExit(entry(u"main.exe", "m") + entry(name, "bad") + testbytes::endMarker(), 2,
                   "couldn't decode attached data");
    }
}

TEST_F(UnpackDeathTest, DeviceNamesAreUndecodableAndNothingIsWrittenForThem) {
    for (std::u16string name : {u"NUL", u"com1", u"sub\\aux.txt", u"Con .log", u"nul..", u"LPT0", u"COM\u00B9",
                                u"lpt\u00B3.x", u"CONIN$", u"a\\conout$.txt\\b", u"prn \\x"}) {
        expectExit(entry(u"main.exe", "m") + entry(name, "device") + testbytes::endMarker(), 2,
                   "couldn't decode attached data");
    }
}

TEST_F(UnpackDeathTest, NamesThatOnlyLookLikeDevicesOrDotsAreAccepted) {
    for (std::u16string name : {u"a\\.\\b", u"..a", u"a..", u".profile", u"a\\.b\\c", u"console", u"COM10",
                                u"LPT", u"nul_", u"xnul.txt", u"COM\u00B4", u"auxiliary\\con2", u"CONIN$x"}) {
        EXPECT_TRUE(isUnpackableName(name.c_str())) << fake::narrow(name);
    }
}

TEST_F(UnpackDeathTest, NameLongerThanTheBufferIsUndecodable) {
    expectExit(entry(u"m", "m") + entry(std::u16string(1024, u'n'), "x") + testbytes::endMarker(), 2,
               "couldn't decode attached data");
}

// A path that would not fit is returned as such, never cut: nothing is made
// for it, and the start then ends as for any buffer that would overflow.
// Only the first entry can meet it: a later one's path fits a WidePath
// whenever the main program's fits its 1,023 units.
TEST_F(Unpack, PathsThatDoNotFitAreReturned) {
    std::u16string longDirectory = u"C:\\" + std::u16string(3100, u'u');
    struct Case {
        const char* what;
        std::u16string directory;
        std::string stream;
    } cases[] = {
        {"the first entry, past a WidePath", longDirectory,
         entry(std::u16string(1000, u'n'), "x") + entry(u"b", "b") + testbytes::endMarker()},
        // The first entry's path becomes the child program path, 1,023 units at most.
        {"the main program, past its 1,023 units", u"C:",
         entry(std::u16string(1021, u'n'), "x") + entry(u"b", "b") + testbytes::endMarker()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        SetUp();
        ASSERT_TRUE(copyBounded(unpacking.directory, c.directory.c_str(), WIDE_PATH_CAPACITY));
        fake::system().directories.insert(c.directory);
        resource_ = testbytes::resourceFor(c.stream);
        ASSERT_TRUE(openPayloadStream(&unpacking.stream, (const uint8_t*)resource_.data() + 3, resource_.size() - 3));
        UnpackFailure failure;
        EXPECT_FALSE(unpackPayload(&unpacking, &failure));
        closePayloadStream(&unpacking.stream);
        EXPECT_EQ(failure.result, UNPACK_PATH_TOO_LONG);
        EXPECT_TRUE(fake::system().files.empty());
        EXPECT_TRUE(logOf("mkdir").empty());
    }
    // A main program path of 1,023 units fits; one more is refused and
    // leaves the path as it was.
    ASSERT_TRUE(copyBounded(unpacking.directory, u"C:", WIDE_PATH_CAPACITY));
    ASSERT_TRUE(setChildProgram(&unpacking, std::u16string(1020, u'n').c_str()));
    EXPECT_EQ(std::u16string(unpacking.childProgram), u"C:\\" + std::u16string(1020, u'n'));
    EXPECT_FALSE(setChildProgram(&unpacking, std::u16string(1021, u'n').c_str()));
    EXPECT_EQ(wideLength(unpacking.childProgram), 1023u);
}

// How the start ends after each failure of the unpacking: only a path that
// would not fit ends it at once, before what the start wrote is tidied.
TEST(UnpackFailures, EachBecomesItsStartFailure) {
    struct Case {
        UnpackResult result;
        StartFailureKind kind;
        bool atOnce;
    } cases[] = {
        {UNPACK_NO_MEMORY, FAILURE_NO_MEMORY, false},
        {UNPACK_DECODE_FAILED, FAILURE_DECODE_FAILED, false},
        {UNPACK_OPEN_FAILED, FAILURE_OPEN_FAILED, false},
        {UNPACK_WRITE_FAILED, FAILURE_WRITE_FAILED, false},
        {UNPACK_CHILD_TOO_LONG, FAILURE_CHILD_PATH_TOO_LONG, false},
        {UNPACK_CANCELLED, FAILURE_CANCELLED, false},
        {UNPACK_PATH_TOO_LONG, FAILURE_PATH_TOO_LONG, true},
        {UNPACK_NO_LOCK, FAILURE_NO_LOCK, false},
        {UNPACK_DONE, FAILURE_DECODE_FAILED, false},
    };
    for (const Case& c : cases) {
        UnpackFailure failure = {c.result, 5, u"C:\\x"};
        StartFailure ending = startFailureOf(&failure);
        EXPECT_EQ(ending.kind, c.kind) << c.result;
        EXPECT_EQ(endsAtOnce(&ending), c.atOnce) << c.result;
    }
    UnpackFailure lock = {UNPACK_NO_LOCK, 13, u"C:\\x"};
    EXPECT_EQ(std::u16string(startFailureOf(&lock).path), u"C:\\x");  // the message names the folder
}

// How each kind of failure ends a start, decided once: abnormally (a path
// that would not fit, silently; a template that does not expand, after its
// message), cancelled, or reported with exit code 2; and whether the run
// sequence may tidy first (endsAtOnce: only when it does not end abnormally).
TEST_F(UnpackDeathTest, EveryFailureKindEndsItsOwnWay) {
    enum Ending { ABNORMAL, CANCELLED, REPORTED };
    struct Case {
        StartFailureKind kind;
        Ending ending;
        const char* words;
    } cases[] = {
        {FAILURE_PATH_TOO_LONG, ABNORMAL, "^$"},
        {FAILURE_OWN_PATH_UNKNOWN, ABNORMAL, "^$"},
        {FAILURE_FIRST_ARGUMENT_UNREAD, ABNORMAL, "^$"},
        {FAILURE_TEMPLATE_UNEXPANDED, ABNORMAL, "^Error, couldn't runtime expand spec 'C:.x'\\.\n$"},
        {FAILURE_NO_HANDLER, REPORTED, "^.+\n$"},
        {FAILURE_NO_HEADER, REPORTED, "^.+\n$"},
        {FAILURE_BAD_FIXED_ARGUMENTS, REPORTED, "^.+\n$"},
        {FAILURE_NO_MEMORY, REPORTED, "^.+\n$"},
        {FAILURE_DECODE_FAILED, REPORTED, "couldn't decode attached data"},
        {FAILURE_OPEN_FAILED, REPORTED, "failed to open 'C:.x' for writing"},
        {FAILURE_WRITE_FAILED, REPORTED, "^Error, couldn't unpack file to target path\\. \\(\\[Error 5\\] "},
        {FAILURE_LAUNCH_FAILED, REPORTED, "couldn't launch child \\(\\[Error 5\\]"},
        {FAILURE_CHILD_PATH_TOO_LONG, REPORTED, "its path 'C:.x' is longer"},
        {FAILURE_COMMAND_LINE_TOO_LONG, REPORTED, "would take 7 units"},
        {FAILURE_MARK_HELD_ELSEWHERE, REPORTED, "couldn't mark 'C:.x' as in use"},
        {FAILURE_CANCELLED, CANCELLED, "was cancelled"},
        {FAILURE_FOLDER_VARIABLE_REFUSED, REPORTED, "couldn't expand the unpack directory 'C:.x'"},
        {FAILURE_FOLDER_NOT_OWN, REPORTED, "couldn't unpack into 'C:.x'"},
        {FAILURE_NO_LOCK, REPORTED,
         "^Error, couldn't lock 'C:.x' for this start: no folder for its lock could be used \\(\\[Error 5\\] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        StartFailure failure = {c.kind, 5, u"C:\\x", 7};
        EXPECT_EQ(endsAtOnce(&failure), c.ending == ABNORMAL);
        auto end = [&] {
            dup2(2, 1);
            endFailedStart(&messages, &failure);
        };
        int code = c.ending == CANCELLED ? EXIT_CANCELLED & 0xFF : 2;  // a Linux exit status keeps the low byte
        if (c.ending == ABNORMAL) EXPECT_EXIT(end(), testing::KilledBySignal(SIGABRT), c.words);
        else EXPECT_EXIT(end(), testing::ExitedWithCode(code), c.words);
    }
}

TEST_F(UnpackDeathTest, PathTooLongEndsAbnormallyWithoutAMessage) {
    UnpackFailure failure = {UNPACK_PATH_TOO_LONG, 0, nullptr};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            failToUnpack(&messages, &failure);
        },
        testing::KilledBySignal(SIGABRT), "^$");
}

TEST_F(UnpackDeathTest, OpenFailuresNameTheTarget) {
    fake::system().directories.insert(UNPACK);
    fake::system().directories.insert(UNPACK + u"\\main.exe");  // a directory where the file belongs
    expectExit(entry(u"main.exe", "m") + testbytes::endMarker(), 2,
               "Error, failed to open '.*\\\\Quorlin\\\\main.exe' for writing\\.\n");
    fake::reset();
    SetUp();
    fake::system().directories.insert(UNPACK);
    fake::system().files[UNPACK + u"\\lib"] = fake::file("a file where a directory belongs");
    expectExit(entry(u"main.exe", "m") + entry(u"lib\\x.dll", "x") + testbytes::endMarker(), 2,
               "failed to open '.*lib\\\\x.dll' for writing");
}

TEST_F(UnpackDeathTest, WriteFailureReportsTheSystemError) {
    fake::system().writeLimit = 10;
    expectExit(entry(u"main.exe", std::string(100, 'm')) + testbytes::endMarker(), 2,
               "^Error, couldn't unpack file to target path\\. \\(\\[Error 112\\] \\)\n$");
}

// The profile folder only shortens the climb to a folder that is there: a
// template that does not read it unpacks without it.
TEST_F(Unpack, UnknownProfileFolderDoesNotStopTheUnpacking) {
    fake::system().folderResult = -1;
    unpack(entry(u"main.exe", "m") + testbytes::endMarker());
    EXPECT_EQ(file(u"main.exe"), "m");
}

TEST_F(UnpackDeathTest, TruncatedStreamEndsWithTheDecodingMessage) {
    std::string stream = entry(u"main.exe", std::string(1000, 'm'));  // no end marker
    expectExit(stream, 2, "couldn't decode attached data");
}

// Folders and files that are not what they seem: a folder link on the way
// refuses the file; a link, or a file in use, at a file's name is never
// opened: a new file is renamed over it, or the start is refused when it
// cannot be, with no new file left behind.
TEST_F(UnpackDeathTest, LinksAreReplacedOrRefused) {
    fake::System& s = fake::system();
    s.directories.insert(UNPACK);
    s.links.insert(UNPACK + u"\\plugins");
    expectExit(entry(u"main.exe", "m") + entry(u"plugins\\p.dll", "p") + testbytes::endMarker(), 2,
               "failed to open '.*plugins\\\\p.dll' for writing");

    fake::reset();
    SetUp();
    fake::system().directories.insert(UNPACK);
    fake::system().links.insert(UNPACK + u"\\main.exe");
    unpack(entry(u"main.exe", "MZ") + testbytes::endMarker());
    EXPECT_EQ(file(u"main.exe"), "MZ");
    EXPECT_EQ(fake::system().links.count(UNPACK + u"\\main.exe"), 0u);

    fake::reset();
    SetUp();
    fake::system().directories.insert(UNPACK);
    fake::system().lockedFiles.insert(UNPACK + u"\\main.exe");
    expectExit(entry(u"main.exe", "MZ") + testbytes::endMarker(), 2, "failed to open '.*main.exe' for writing");
}

TEST_F(Unpack, NoNewFileIsLeftWhenAReplacementFails) {
    fake::System& s = fake::system();
    s.directories.insert(UNPACK);
    s.files[UNPACK + u"\\main.exe"] = fake::file("old");
    s.writeLimit = 1;
    resource_ = testbytes::resourceFor(entry(u"main.exe", "MZ new") + testbytes::endMarker());
    ASSERT_TRUE(openPayloadStream(&unpacking.stream, (const uint8_t*)resource_.data() + 3, resource_.size() - 3));
    UnpackFailure failure;
    EXPECT_FALSE(unpackPayload(&unpacking, &failure));
    closePayloadStream(&unpacking.stream);
    EXPECT_EQ(failure.result, UNPACK_WRITE_FAILED);
    EXPECT_EQ(s.files.size(), 1u);
    EXPECT_EQ(file(u"main.exe"), "old");
}

// A main program too long to start is refused before anything is written;
// a long one whose short form will fit goes on.
TEST_F(UnpackDeathTest, MainProgramTooLongToStartIsRefusedFirst) {
    std::u16string local = u"C:\\Users\\user1\\AppData\\Local";
    std::u16string deep = local + u"\\" + std::u16string(230, u'q');
    ASSERT_TRUE(copyBounded(unpacking.directory, deep.c_str(), WIDE_PATH_CAPACITY));
    const std::string app = entry(u"main-program.exe", "m") + entry(u"lib.dll", "d") + testbytes::endMarker();
    resource_ = testbytes::resourceFor(app);
    ASSERT_TRUE(openPayloadStream(&unpacking.stream, (const uint8_t*)resource_.data() + 3, resource_.size() - 3));
    UnpackFailure failure;
    EXPECT_FALSE(unpackPayload(&unpacking, &failure));
    closePayloadStream(&unpacking.stream);
    EXPECT_EQ(failure.result, UNPACK_CHILD_TOO_LONG);
    EXPECT_TRUE(logOf("open").empty());  // its folders are made, to learn their short form
    expectExit(app, 2,
               "^Error, couldn't launch child: its path '.*main-program.exe' is longer than the 259 units a "
               "program can be started from\\.\n$");

    fake::reset();
    SetUp();
    ASSERT_TRUE(copyBounded(unpacking.directory, deep.c_str(), WIDE_PATH_CAPACITY));
    fake::system().shortPaths[deep] = local + u"\\QQQQQQ~1";
    unpack(app);
    EXPECT_EQ(fake::system().files.at(deep + u"\\main-program.exe").content, "m");
}

}  // namespace
