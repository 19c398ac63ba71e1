// The record, the in-use mark and the removal of old versions against the
// real Linux file system, through the Linux seam: which siblings go, which
// stay and why, and that a removal cut short anywhere is finished later.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../../launcher/build_record.h"
#include "../../launcher/old_versions.h"
#include "../../payload/build_record_format.h"
#include "../../payload/verified_state_format.h"
#include "../../packer/pack/build_identity.h"
#include "../../packer/pack/payload_reader.h"
#include "../../packer/pack/payload_writer.h"
#include "own_process.h"
#include "payload_bytes.h"

namespace fs = std::filesystem;
using quorlin::PackEntry;

namespace {

const std::vector<PackEntry> FILES = {{u"main.exe", {}, "MZ"},
                                      {u"plugins\\a.dll", {}, "a"},
                                      {u"data\\deep\\x.txt", {}, "x"},
                                      {u"data\\y.txt", {}, "y"}};

// The room a start keeps its mark, its record and its removal in, as the
// run sequence's start holds them; the tests here use one at a time.
BuildRecord buildRecord;
RecordLookup lookup;
Removal removal;

std::u16string wide(const fs::path& path) { return quorlin::toUtf16(path.string()); }

std::string idText(uint64_t id) { return quorlin::buildIdentityText(id); }

std::string utf16Line(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii + "\r\n") bytes += std::string{c, '\0'};
    return bytes;
}

// One application's versions side by side below root/App, each written as a
// start leaves it: its files and its record, started at a time of the test's.
struct Versions {
    fs::path root, app;
    ApplicationIdentity identity{};
    int64_t clock = 1700000000;

    Versions() {
        char pattern[] = "/tmp/quorlin-versions-XXXXXX";
        root = mkdtemp(pattern);
        app = root / "App";
        fs::create_directories(app);
        identity.keepVersions = 2;
        std::u16string name = u"App";
        std::copy(name.begin(), name.end(), identity.name);
    }
    ~Versions() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path folder(uint64_t id) const { return app / idText(id); }
    std::u16string unpackDirectory(uint64_t id) const { return wide(root) + u"\\App\\" + quorlin::toUtf16(idText(id)); }

    // Files and record of a start of build id, named appName.
    void start(uint64_t id, const std::vector<PackEntry>& files = FILES, const char16_t* appName = u"App") {
        for (const PackEntry& file : files) {
            std::string name = quorlin::toUtf8(file.name);
            std::replace(name.begin(), name.end(), '\\', '/');
            fs::create_directories((folder(id) / name).parent_path());
            std::ofstream(folder(id) / name, std::ios::binary) << *file.data;
        }
        auto [payload, index] = testbytes::packWithIndex(files);
        ApplicationIdentity as = identity;
        as.buildId = id;
        std::u16string name = appName;
        std::fill(std::begin(as.name), std::end(as.name), 0);
        std::copy(name.begin(), name.end(), as.name);
        std::u16string directory = unpackDirectory(id);
        RecordState state = beginBuildRecord(&buildRecord, directory.c_str(), &as, (const uint8_t*)index.data(), index.size(),
                                             (const uint8_t*)payload.data(), payload.size());
        EXPECT_TRUE(finishBuildRecord(&buildRecord, directory.c_str(), state));
        struct timespec times[2] = {{clock, 0}, {clock, 0}};
        clock += 60;
        utimensat(AT_FDCWD, (folder(id) / ".quorlin-record").c_str(), times, 0);
    }
    void removeFrom(uint64_t current, bool (*keepGoing)(void*) = [](void*) { return true; }, void* context = nullptr) {
        identity.buildId = current;
        std::u16string directory = unpackDirectory(current);
        EXPECT_TRUE(removeOldVersions(&removal, directory.c_str(), &identity, keepGoing, context));
    }
};

TEST(OldVersions, RecordListsTheBuildAndEveryEntry) {
    Versions versions;
    versions.start(0x1111);
    RecordReader reader;
    std::u16string record = wide(versions.folder(0x1111)) + u"\\.quorlin-record";
    ASSERT_TRUE(openRecordOf(&reader, record.c_str(), u"App", u"0000000000001111"));
    char16_t line[1024];
    std::vector<std::u16string> names;
    while (readRecordLine(&reader, line, 1024)) names.push_back(line);
    closeRecord(&reader);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"main.exe", u"plugins\\a.dll", u"data\\deep\\x.txt", u"data\\y.txt"}));
    EXPECT_FALSE(openRecordOf(&reader, record.c_str(), u"Other", u"0000000000001111"));
    EXPECT_FALSE(openRecordOf(&reader, record.c_str(), u"App", u"0000000000002222"));
    EXPECT_FALSE(fs::exists(versions.folder(0x1111) / ".quorlin-record.new"));
}

// An unpack directory whose mark and record paths would not fit a WidePath:
// each step says so, touching nothing, and the start ends on it.
TEST(OldVersions, PathsThatDoNotFitAreReturned) {
    Versions versions;
    std::u16string app = wide(versions.app);
    std::u16string directory = app + u"\\" + std::u16string(4090 - app.size(), u'f');
    auto [payload, index] = testbytes::packWithIndex(FILES);
    EXPECT_EQ(holdInUseMark(&buildRecord, directory.c_str()), MARK_PATH_TOO_LONG);
    EXPECT_EQ(beginBuildRecord(&buildRecord, directory.c_str(), &versions.identity, (const uint8_t*)index.data(), index.size(),
                               (const uint8_t*)payload.data(), payload.size()),
              RECORD_PATH_TOO_LONG);
    EXPECT_FALSE(finishBuildRecord(&buildRecord, directory.c_str(), RECORD_FINISHED));
    EXPECT_FALSE(finishBuildRecord(&buildRecord, directory.c_str(), RECORD_UNFINISHED));
    EXPECT_TRUE(finishBuildRecord(&buildRecord, directory.c_str(), RECORD_NONE));
    EXPECT_EQ(recordStateOf(&lookup, directory.c_str(), u"App", u"0000000000001111"), RECORD_PATH_TOO_LONG);
    EXPECT_TRUE(fs::is_empty(versions.app));
}

TEST(OldVersions, NoRecordWithoutAnIndexBoundToThePayload) {
    Versions versions;
    fs::create_directories(versions.folder(0x1111));
    std::u16string directory = versions.unpackDirectory(0x1111);
    std::string payload = quorlin::writePayload(FILES, {});
    EXPECT_EQ(beginBuildRecord(&buildRecord, directory.c_str(), &versions.identity, nullptr, 0, (const uint8_t*)payload.data(),
                               payload.size()),
              RECORD_NONE);
    EXPECT_FALSE(fs::exists(versions.folder(0x1111) / ".quorlin-record"));
    EXPECT_FALSE(fs::exists(versions.folder(0x1111) / ".quorlin-unfinished"));
}

// Versions 1 to 4 started in turn, then 4 again: which folders are left.
TEST(OldVersions, KeepsTheMostRecentlyStarted) {
    struct Case {
        uint32_t keep;
        std::vector<uint64_t> left;
    } cases[] = {
        {0, {1, 2, 3, 4}},
        {1, {4}},
        {2, {3, 4}},
        {3, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        Versions versions;
        versions.identity.keepVersions = c.keep;
        for (uint64_t id : {1, 2, 3, 4}) versions.start(id);
        versions.removeFrom(4);
        std::vector<uint64_t> left;
        for (uint64_t id : {1, 2, 3, 4}) {
            if (fs::exists(versions.folder(id))) left.push_back(id);
        }
        EXPECT_EQ(left, c.left) << "keep " << c.keep;
    }
    // Last use counts, not the identity's or the folder's age: 1 started
    // again after 2 and 3 is kept.
    Versions versions;
    for (uint64_t id : {1, 2, 3, 1, 4}) versions.start(id);
    versions.removeFrom(4);
    EXPECT_TRUE(fs::exists(versions.folder(1)));
    EXPECT_FALSE(fs::exists(versions.folder(2)));
    EXPECT_FALSE(fs::exists(versions.folder(3)));
}

// A warm start's verified state (and a temporary of it a killed start left)
// is named so that a removal that knows nothing of it, as every launcher
// before it, deletes it: the version goes whole, folder and all.
TEST(OldVersions, AVersionWithAVerifiedStateIsRemovedWhole) {
    Versions versions;
    versions.identity.keepVersions = 1;
    versions.start(1);
    for (const char16_t* name : {VERIFIED_STATE_FILE_NAME, VERIFIED_STATE_TEMPORARY_NAME}) {
        std::ofstream(versions.folder(1) / quorlin::toUtf8(name), std::ios::binary) << "QZVS state";
    }
    versions.start(2);
    versions.removeFrom(2);
    EXPECT_FALSE(fs::exists(versions.folder(1)));
}

TEST(OldVersions, RefusesWhatItMust) {
    Versions versions;
    versions.identity.keepVersions = 1;
    fs::path outside = versions.root / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "y.txt") << "outside";

    versions.start(0x10);  // in use: its mark held as a running launcher holds it
    OsFile mark;
    std::u16string markPath = wide(versions.folder(0x10)) + u"\\.quorlin-in-use";
    ASSERT_EQ(osLockFile(markPath.c_str(), OS_LOCK_SHARED, false, &mark), OS_LOCK_HELD);
    versions.start(0x11);  // no record
    fs::remove(versions.folder(0x11) / ".quorlin-record");
    versions.start(0x12, FILES, u"Other");  // another application's
    versions.start(0x13);  // data is now a link to a folder outside
    fs::remove_all(versions.folder(0x13) / "data");
    fs::create_directory_symlink(outside, versions.folder(0x13) / "data");
    std::ofstream(outside / "a.dll") << "outside dll";  // and plugins\a.dll a link to a file outside
    fs::remove(versions.folder(0x13) / "plugins" / "a.dll");
    fs::create_symlink(outside / "a.dll", versions.folder(0x13) / "plugins" / "a.dll");
    versions.start(0x14);  // the application wrote a file of its own
    std::ofstream(versions.folder(0x14) / "plugins" / "settings.ini") << "mine";
    versions.start(0x15);  // a named file the application turned into a folder
    fs::remove(versions.folder(0x15) / "plugins" / "a.dll");
    fs::create_directory(versions.folder(0x15) / "plugins" / "a.dll");
    versions.start(0x16);  // a record claiming a name that would leave the folder
    std::ofstream(versions.folder(0x16) / ".quorlin-record", std::ios::app | std::ios::binary)
        << utf16Line("..\\outside\\y.txt");
    versions.start(0x17);  // a record cut short inside a line
    std::ofstream(versions.folder(0x17) / ".quorlin-record", std::ios::app | std::ios::binary) << "x";
    fs::create_directories(versions.app / "not-a-build");
    std::ofstream(versions.app / "not-a-build" / "f") << "f";
    versions.start(0x20);
    versions.removeFrom(0x20);

    EXPECT_TRUE(fs::exists(versions.folder(0x10) / "main.exe")) << "in use";
    EXPECT_TRUE(fs::exists(versions.folder(0x11) / "main.exe")) << "no record";
    EXPECT_TRUE(fs::exists(versions.folder(0x12) / "main.exe")) << "another application's";
    EXPECT_EQ(fs::status(outside / "y.txt").type(), fs::file_type::regular) << "through a link";
    EXPECT_EQ(fs::status(outside / "a.dll").type(), fs::file_type::regular) << "a link's target";
    EXPECT_TRUE(fs::exists(versions.folder(0x13) / ".quorlin-record")) << "kept while a named file stays";
    EXPECT_FALSE(fs::exists(versions.folder(0x13) / "main.exe"));
    EXPECT_TRUE(fs::is_symlink(versions.folder(0x13) / "data"));
    EXPECT_EQ(fs::status(outside).type(), fs::file_type::directory);
    EXPECT_TRUE(fs::exists(versions.folder(0x14) / "plugins" / "settings.ini")) << "the application's own";
    EXPECT_FALSE(fs::exists(versions.folder(0x14) / "plugins" / "a.dll"));
    EXPECT_FALSE(fs::exists(versions.folder(0x14) / ".quorlin-record"));
    EXPECT_TRUE(fs::is_directory(versions.folder(0x15) / "plugins" / "a.dll")) << "not a file";
    EXPECT_TRUE(fs::exists(versions.folder(0x15) / ".quorlin-record"));
    EXPECT_TRUE(fs::exists(versions.folder(0x16) / ".quorlin-record")) << "a name that climbs";
    EXPECT_TRUE(fs::exists(versions.folder(0x17) / ".quorlin-record")) << "a record cut short";
    EXPECT_TRUE(fs::exists(versions.app / "not-a-build" / "f"));
    EXPECT_TRUE(fs::exists(versions.folder(0x20) / "main.exe"));

    // Once released, the next start's removal finishes what it may.
    osCloseFile(mark);
    versions.start(0x20);
    versions.removeFrom(0x20);
    EXPECT_FALSE(fs::exists(versions.folder(0x10)));
    EXPECT_TRUE(fs::exists(versions.folder(0x11)));
}

// A removal stopped after every number of names, in its files pass and in
// its folders pass (where a folder may go while later names still lie below
// it): the record stays while any named file does, and a later removal
// finishes the folder.
// The budget reaches the limit through the context the removal is given.
static bool spendBudget(void* budget) { return (*(int*)budget)-- > 0; }

TEST(OldVersions, RemovalCutShortIsFinishedLater) {
    for (int files = 0; files <= 2 * (int)FILES.size() + 1; files++) {
        Versions versions;
        versions.identity.keepVersions = 1;
        versions.start(1);
        versions.start(2);
        int budget = 1 + files;  // the first ask is the one before the folder
        versions.removeFrom(2, spendBudget, &budget);
        if (fs::exists(versions.folder(1) / "data" / "y.txt")) {
            EXPECT_TRUE(fs::exists(versions.folder(1) / ".quorlin-record")) << files;
        }
        versions.removeFrom(2);
        EXPECT_FALSE(fs::exists(versions.folder(1))) << files;
        EXPECT_TRUE(fs::exists(versions.folder(2) / "data" / "deep" / "x.txt")) << files;
    }
    // Cut after the record went: only the launcher's own files are left.
    Versions versions;
    versions.identity.keepVersions = 1;
    versions.start(1);
    for (const char* name : {"main.exe", "plugins/a.dll", "data/deep/x.txt", "data/y.txt", ".quorlin-record"}) {
        fs::remove(versions.folder(1) / name);
    }
    fs::remove_all(versions.folder(1) / "data");
    fs::remove_all(versions.folder(1) / "plugins");
    std::ofstream(versions.folder(1) / ".quorlin-in-use");
    versions.start(2);
    versions.removeFrom(2);
    EXPECT_FALSE(fs::exists(versions.folder(1)));
}

TEST(OldVersions, InUseMarkIsSharedByStartsAndExclusiveForRemoval) {
    Versions versions;
    fs::create_directories(versions.folder(1));
    std::u16string path = wide(versions.folder(1)) + u"\\.quorlin-in-use";
    OsFile first, second, removal;
    ASSERT_EQ(osLockFile(path.c_str(), OS_LOCK_SHARED, false, &first), OS_LOCK_HELD);
    ASSERT_EQ(osLockFile(path.c_str(), OS_LOCK_SHARED, false, &second), OS_LOCK_HELD);
    EXPECT_EQ(osLockFile(path.c_str(), OS_LOCK_EXCLUSIVE, false, &removal), OS_LOCK_BUSY);
    osCloseFile(first);
    EXPECT_EQ(osLockFile(path.c_str(), OS_LOCK_EXCLUSIVE, false, &removal), OS_LOCK_BUSY);
    osCloseFile(second);
    ASSERT_EQ(osLockFile(path.c_str(), OS_LOCK_EXCLUSIVE, false, &removal), OS_LOCK_HELD);
    EXPECT_EQ(osLockFile(path.c_str(), OS_LOCK_SHARED, false, &first), OS_LOCK_BUSY);
    OsError error = OS_ERROR_NONE;
    OsFolderHandle folder = osOpenFolder(wide(versions.folder(1)).c_str(), &error);
    EXPECT_TRUE(osDeleteLockedFile(removal, folder, u".quorlin-in-use"));
    osCloseFolder(folder);
    EXPECT_FALSE(fs::exists(versions.folder(1) / ".quorlin-in-use"));
}

// A start arriving while a removal holds its folder waits, then makes the
// folder again and holds its mark (the unpacking then writes every file).
TEST(OldVersions, StartWaitsForARemovalOfItsFolder) {
    Versions versions;
    versions.start(1);
    std::u16string markPath = wide(versions.folder(1)) + u"\\.quorlin-in-use";
    OsFile removal;
    ASSERT_EQ(osLockFile(markPath.c_str(), OS_LOCK_EXCLUSIVE, false, &removal), OS_LOCK_HELD);
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::remove_all(versions.folder(1) / "data");
        fs::remove_all(versions.folder(1) / "plugins");
        fs::remove(versions.folder(1) / "main.exe");
        fs::remove(versions.folder(1) / ".quorlin-record");
        OsError error = OS_ERROR_NONE;
        OsFolderHandle folder = osOpenFolder(wide(versions.folder(1)).c_str(), &error);
        osDeleteLockedFile(removal, folder, u".quorlin-in-use");
        osCloseFolder(folder);
        fs::remove(versions.folder(1));
    });
    auto begun = std::chrono::steady_clock::now();
    std::u16string directory = versions.unpackDirectory(1);
    holdInUseMark(&buildRecord, directory.c_str());
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(150));
    remover.join();
    OsFile other;
    EXPECT_EQ(osLockFile(markPath.c_str(), OS_LOCK_EXCLUSIVE, false, &other), OS_LOCK_BUSY) << "the start holds the new folder's mark";
    EXPECT_TRUE(fs::is_directory(versions.folder(1)));
}

// A build that never completed (its unfinished mark is there) is no version
// to keep: any start of the application removes it, even the newest; the
// start that failed in it removes it at once, however many folders it made,
// unless another start holds it.
TEST(OldVersions, UnfinishedBuildsAreRemoved) {
    Versions versions;
    versions.identity.keepVersions = 3;
    versions.start(1);
    versions.start(2);
    versions.start(3);
    std::ofstream(versions.folder(3) / ".quorlin-unfinished");
    versions.removeFrom(1);
    EXPECT_FALSE(fs::exists(versions.folder(3))) << "unfinished, though started last";
    EXPECT_TRUE(fs::exists(versions.folder(2) / "main.exe")) << "kept";

    std::vector<PackEntry> deep = {{u"main.exe", {}, "MZ"}};
    for (int i = 0; i < 1100; i++) {
        deep.push_back({u"d" + quorlin::toUtf16(std::to_string(i)) + u"\\e\\f.txt", {}, std::to_string(i)});
    }
    versions.start(4, deep);
    std::ofstream(versions.folder(4) / ".quorlin-unfinished");
    std::ofstream(versions.folder(4) / ".quorlin-0000abcd-00000001.tmp") << "half a file";
    OsFile other;
    std::u16string markPath = wide(versions.folder(4)) + u"\\.quorlin-in-use";
    ASSERT_EQ(osLockFile(markPath.c_str(), OS_LOCK_SHARED, false, &other), OS_LOCK_HELD);
    std::u16string directory = versions.unpackDirectory(4);
    EXPECT_TRUE(removeUnfinishedBuild(&removal, directory.c_str(), &versions.identity));
    EXPECT_TRUE(fs::exists(versions.folder(4) / "d1099" / "e" / "f.txt")) << "another start holds it";
    osCloseFile(other);
    EXPECT_TRUE(removeUnfinishedBuild(&removal, directory.c_str(), &versions.identity));
    EXPECT_FALSE(fs::exists(versions.folder(4))) << "all 1,100 folders and the temporary file went";

    // A finished build is repaired, never removed, by a start that fails in it.
    EXPECT_TRUE(removeUnfinishedBuild(&removal, versions.unpackDirectory(2).c_str(), &versions.identity));
    EXPECT_TRUE(fs::exists(versions.folder(2) / "main.exe"));
}

// The record is written before the first file, with the unfinished mark
// first; the finished record is only touched by later starts, not written.
TEST(OldVersions, RecordBeforeTheFilesAndTouchedAfter) {
    Versions versions;
    fs::create_directories(versions.folder(7));
    auto [payload, index] = testbytes::packWithIndex(FILES);
    versions.identity.buildId = 7;
    std::u16string directory = versions.unpackDirectory(7);
    auto begin = [&] {
        return beginBuildRecord(&buildRecord, directory.c_str(), &versions.identity, (const uint8_t*)index.data(), index.size(),
                                (const uint8_t*)payload.data(), payload.size());
    };
    ASSERT_EQ(begin(), RECORD_UNFINISHED);
    EXPECT_TRUE(fs::exists(versions.folder(7) / ".quorlin-unfinished"));
    EXPECT_EQ(begin(), RECORD_UNFINISHED) << "a start killed before it finished is seen";
    EXPECT_TRUE(finishBuildRecord(&buildRecord, directory.c_str(), RECORD_UNFINISHED));
    EXPECT_FALSE(fs::exists(versions.folder(7) / ".quorlin-unfinished"));
    struct timespec past[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, (versions.folder(7) / ".quorlin-record").c_str(), past, 0);
    struct stat status;
    ASSERT_EQ(stat((versions.folder(7) / ".quorlin-record").c_str(), &status), 0);
    ino_t inode = status.st_ino;
    ASSERT_EQ(begin(), RECORD_FINISHED);
    EXPECT_TRUE(finishBuildRecord(&buildRecord, directory.c_str(), RECORD_FINISHED));
    ASSERT_EQ(stat((versions.folder(7) / ".quorlin-record").c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, inode) << "not written again";
    EXPECT_GT(status.st_mtim.tv_sec, 1000) << "but touched";
}

// The launcher's temporary files are its own: a removal takes them with the
// folder, and a start that writes sweeps those a killed start left, the
// names of launchers before the ".quorlin-" ones included, and nothing else.
TEST(OldVersions, TemporaryFilesOfKilledStartsGo) {
    Versions versions;
    versions.identity.keepVersions = 1;
    versions.start(1);
    for (const char* name : {".quorlin-00001234-00000000.tmp", "~quorlin-00001234-00000001.tmp", ".quorlin-record.new"}) {
        std::ofstream(versions.folder(1) / name) << "left by a killed start";
    }
    versions.start(2);
    versions.removeFrom(2);
    EXPECT_FALSE(fs::exists(versions.folder(1)));

    struct Case {
        const char* name;
        bool launchers;
    } cases[] = {
        {".quorlin-00001234-00000000.tmp", true}, {"~quorlin-0000abcd-00000001.tmp", true},
        {".quorlin-record.new", true},           {"~quorlin-1234-1.tmp", false},
        {"~quorlin-0000ABCD-00000001.tmp", false}, {"quorlin-00001234-00000000.tmp", false},
        {".quorlin-in-use", false},              {".quorlin-.tmp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLauncherTemporaryName(quorlin::toUtf16(c.name).c_str()), c.launchers) << c.name;
}

// No mark is opened or made through a link at its name: a dangling link
// would otherwise have the mark created where it points, outside the folder.
TEST(OldVersions, MarkIsNeverReachedThroughALink) {
    Versions versions;
    fs::create_directories(versions.folder(1));
    fs::path outside = versions.root / "outside";
    fs::create_directories(outside);
    std::u16string path = wide(versions.folder(1)) + u"\\.quorlin-in-use";
    for (bool dangling : {true, false}) {
        fs::remove(outside / "target");
        if (!dangling) std::ofstream(outside / "target") << "outside";
        fs::remove(versions.folder(1) / ".quorlin-in-use");
        fs::create_symlink(outside / "target", versions.folder(1) / ".quorlin-in-use");
        OsFile mark;
        ASSERT_EQ(osLockFile(path.c_str(), OS_LOCK_SHARED, false, &mark), OS_LOCK_HELD) << dangling;
        osCloseFile(mark);
        EXPECT_EQ(fs::exists(outside / "target"), !dangling) << "nothing made outside";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(versions.folder(1) / ".quorlin-in-use"))) << "replaced";
        if (!dangling) {
            EXPECT_EQ(fs::file_size(outside / "target"), 7u);
        }
    }
}

// A FIFO at a record's name is no record: opening it for reading would wait
// for a writer for good. The start's own record is written over it; an old
// sibling whose record is a FIFO is no version of the application's, and its
// removal ends, leaving it.
TEST(OldVersions, AFifoAtARecordIsNoRecord) {
    Versions versions;
    versions.identity.keepVersions = 1;
    versions.start(1);
    versions.start(2);
    fs::remove(versions.folder(1) / ".quorlin-record");
    ASSERT_EQ(mkfifo((versions.folder(1) / ".quorlin-record").c_str(), 0644), 0);
    EXPECT_EQ(ownprocess::run([&] {
                  versions.removeFrom(2);
                  return true;
              }),
              0);
    EXPECT_TRUE(fs::exists(versions.folder(1) / "main.exe")) << "not known as a version";

    fs::remove(versions.folder(2) / ".quorlin-record");
    ASSERT_EQ(mkfifo((versions.folder(2) / ".quorlin-record").c_str(), 0644), 0);
    auto [payload, index] = testbytes::packWithIndex(FILES);
    versions.identity.buildId = 2;
    std::u16string directory = versions.unpackDirectory(2);
    EXPECT_EQ(ownprocess::run([&] {
                  return beginBuildRecord(&buildRecord, directory.c_str(), &versions.identity, (const uint8_t*)index.data(),
                                          index.size(), (const uint8_t*)payload.data(), payload.size()) ==
                         RECORD_UNFINISHED;
              }),
              0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(versions.folder(2) / ".quorlin-record")));
}

// Whatever stands at the unfinished mark's name when a build is begun (a
// link to a file outside, a dangling link, a FIFO) is replaced by the mark,
// never written through, so the start that finishes deletes it and the
// build is kept as a version.
TEST(OldVersions, WhatStandsAtTheUnfinishedMarkIsReplaced) {
    for (const char* planted : {"a link", "a dangling link", "a FIFO"}) {
        SCOPED_TRACE(planted);
        Versions versions;
        fs::create_directories(versions.folder(7));
        fs::path outside = versions.root / "outside.txt", mark = versions.folder(7) / ".quorlin-unfinished";
        if (std::string(planted) == "a link") std::ofstream(outside) << "outside";
        if (std::string(planted) == "a FIFO") {
            ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0);
        } else {
            fs::create_symlink(outside, mark);
        }
        auto [payload, index] = testbytes::packWithIndex(FILES);
        versions.identity.buildId = 7;
        std::u16string directory = versions.unpackDirectory(7);
        ASSERT_EQ(beginBuildRecord(&buildRecord, directory.c_str(), &versions.identity, (const uint8_t*)index.data(), index.size(),
                                   (const uint8_t*)payload.data(), payload.size()),
                  RECORD_UNFINISHED);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mark)));
        EXPECT_TRUE(finishBuildRecord(&buildRecord, directory.c_str(), RECORD_UNFINISHED));
        EXPECT_FALSE(fs::exists(fs::symlink_status(mark)));
        EXPECT_EQ(recordStateOf(&lookup, directory.c_str(), u"App", u"0000000000000007"), RECORD_FINISHED);
        if (std::string(planted) == "a link") {
            std::ifstream in(outside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
        } else {
            EXPECT_FALSE(fs::exists(outside)) << "nothing made where the link led";
        }
    }
}

// The folder being removed swapped for a link to a folder outside once the
// removal has begun, after each number of files: the removal goes on in the
// folder it opened, and deletes nothing outside (its files, its record, its
// marks and temporaries are copies of the build's own), nor the link.
static int swapAfter;
static std::function<void()> swapFolder;
static bool swapWhenDue(void*) {
    if (swapAfter-- == 0) swapFolder();
    return true;
}

TEST(OldVersions, AFolderSwappedForALinkMidRemovalLeadsNoDeletionOutside) {
    for (int asks = 0; asks <= 2 * (int)FILES.size() + 2; asks++) {
        SCOPED_TRACE(asks);
        Versions versions;
        versions.identity.keepVersions = 1;
        versions.start(1);
        for (const char* own : {".quorlin-unfinished", ".quorlin-in-use", ".quorlin-00001234-00000000.tmp"}) {
            std::ofstream(versions.folder(1) / own) << "the launcher's";
        }
        versions.start(2);
        fs::path outside = versions.root / "outside", moved = versions.root / "moved";
        fs::copy(versions.folder(1), outside, fs::copy_options::recursive);
        auto contents = [](const fs::path& folder) {
            std::vector<std::string> names;
            for (auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        auto before = contents(outside);
        swapAfter = asks;
        swapFolder = [&] {
            fs::rename(versions.folder(1), moved);
            fs::create_directory_symlink(outside, versions.folder(1));
        };
        versions.removeFrom(2, swapWhenDue);
        EXPECT_EQ(contents(outside), before);
        EXPECT_TRUE(fs::is_symlink(versions.folder(1)) || !fs::exists(fs::symlink_status(versions.folder(1))));
        // The removal went on in its folder, all but the temporaries: they
        // are found by listing the folder's path, which leads outside now.
        if (fs::exists(moved) && asks > 0) {
            EXPECT_EQ(contents(moved), std::vector<std::string>{(moved / ".quorlin-00001234-00000000.tmp").string()});
        }
    }
}

// A program running from a folder keeps it, though it holds no mark (a
// helper the application started without letting it inherit the mark).
TEST(OldVersions, ProgramRunningFromTheFolderKeepsIt) {
    Versions versions;
    versions.identity.keepVersions = 1;
    versions.start(1);
    fs::copy_file("/bin/sleep", versions.folder(1) / "helper");
    pid_t helper = fork();
    if (helper == 0) {
        execl((versions.folder(1) / "helper").c_str(), "helper", "30", (char*)nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(osProcessUsesBelow(wide(versions.folder(1)).c_str(), OS_INVALID_FILE, nullptr, nullptr));
    versions.start(2);
    versions.removeFrom(2);
    EXPECT_TRUE(fs::exists(versions.folder(1) / "data" / "y.txt")) << "the helper runs from it";
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    EXPECT_FALSE(osProcessUsesBelow(wide(versions.folder(1)).c_str(), OS_INVALID_FILE, nullptr, nullptr));
    versions.removeFrom(2);
    EXPECT_FALSE(fs::exists(versions.folder(1) / "data" / "y.txt"));
}

// A process whose program lies elsewhere and that holds no mark keeps the
// folder while it uses anything there: a mapped library (its descriptor
// closed), an open file, its current directory in the folder or below.
TEST(OldVersions, ProcessUsingTheFolderKeepsIt) {
    enum Use { MAPS, HOLDS_OPEN, STANDS_IN, STANDS_BELOW };
    const struct {
        Use use;
        const char* what;
    } cases[] = {{MAPS, "maps plugins/a.dll"},
                 {HOLDS_OPEN, "holds data/y.txt open"},
                 {STANDS_IN, "has its current directory in the folder"},
                 {STANDS_BELOW, "has its current directory in data/deep"}};
    for (const auto& c : cases) {
        Versions versions;
        versions.identity.keepVersions = 1;
        versions.start(1);
        std::u16string folder = wide(versions.folder(1));
        std::string mapped = (versions.folder(1) / "plugins" / "a.dll").string();
        std::string held = (versions.folder(1) / "data" / "y.txt").string();
        std::string inside = versions.folder(1).string(), below = (versions.folder(1) / "data" / "deep").string();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t helper = fork();
        if (helper == 0) {
            close(ready[0]);
            bool done = false;
            if (c.use == MAPS) {
                int fd = open(mapped.c_str(), O_RDONLY);
                done = fd >= 0 && mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) != MAP_FAILED;
                close(fd);
            } else if (c.use == HOLDS_OPEN) {
                done = open(held.c_str(), O_RDONLY) >= 0;
            } else {
                done = chdir(c.use == STANDS_IN ? inside.c_str() : below.c_str()) == 0;
            }
            if (!done || write(ready[1], "r", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1) << c.what;
        close(ready[0]);
        EXPECT_TRUE(osProcessUsesBelow(folder.c_str(), OS_INVALID_FILE, nullptr, nullptr)) << c.what;
        versions.start(2);
        versions.removeFrom(2);
        EXPECT_TRUE(fs::exists(versions.folder(1) / "main.exe")) << c.what;
        EXPECT_TRUE(fs::exists(versions.folder(1) / "data" / "y.txt")) << c.what;
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
        EXPECT_FALSE(osProcessUsesBelow(folder.c_str(), OS_INVALID_FILE, nullptr, nullptr)) << c.what;
        versions.removeFrom(2);
        EXPECT_FALSE(fs::exists(versions.folder(1) / "main.exe")) << c.what;
    }
}

// The caller's own files (the mark a removal holds) are no use by another.
TEST(OldVersions, CallersOwnFilesAreNoUse) {
    Versions versions;
    versions.start(1);
    std::u16string folder = wide(versions.folder(1));
    int fd = open((versions.folder(1) / "data" / "y.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(osProcessUsesBelow(folder.c_str(), OS_INVALID_FILE, nullptr, nullptr));
    close(fd);
}

// The look gives way when its caller asks (a start of that build waits): a
// folder it stopped looking at counts as in use, so nothing of it goes.
TEST(OldVersions, ALookToldToStopKeepsTheFolder) {
    Versions versions;
    versions.start(1);
    std::u16string folder = wide(versions.folder(1));
    EXPECT_FALSE(osProcessUsesBelow(folder.c_str(), OS_INVALID_FILE, nullptr, nullptr));
    EXPECT_TRUE(osProcessUsesBelow(folder.c_str(), OS_INVALID_FILE, [](void*) { return false; }, nullptr));
}

}  // namespace
