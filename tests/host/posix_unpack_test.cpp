// The unpacking against a real file system, through the Linux seam: a folder
// packed by the writer comes back byte for byte below a fresh directory, and
// a second run writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <filesystem>
#include <thread>
#include <fstream>

#include "../../payload/crc.h"
#include "../../packer/pack/app_scan.h"
#include "../../payload/payload_stream.h"
#include "../../packer/pack/payload_reader.h"
#include "../../payload/index_check.h"
#include "../../payload/unpack.h"
#include "../../payload/unpack_plan.h"
#include "own_process.h"
#include "payload_bytes.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

UnpackContext unpacking;  // as the run sequence owns it

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void unpackResource(const std::string& resource, const fs::path& directory) {
    std::u16string wide = quorlin::toUtf16(directory.string());
    ASSERT_TRUE(copyBounded(unpacking.directory, wide.c_str(), WIDE_PATH_CAPACITY));
    unpacking.childProgram[0] = 0;
    ASSERT_TRUE(openPayloadStream(&unpacking.stream, (const uint8_t*)resource.data() + 3, resource.size() - 3));
    UnpackFailure failure;
    EXPECT_TRUE(unpackPayload(&unpacking, &failure));
    closePayloadStream(&unpacking.stream);
}

TEST(PosixUnpack, FolderComesBackWholeAndIsReused) {
    char pattern[] = "/tmp/quorlin-posix-XXXXXX";
    fs::path root = mkdtemp(pattern);
    fs::path app = root / "app";
    std::map<std::string, std::string> files = {
        {"main.exe", "MZ main"},          {"lib/a/b/c.dll", testbytes::noise(200000, 2)},
        {"data/empty", ""},               {"data/caf\xC3\xA9.txt", "unicode name"},
        {"data/zero", testbytes::withCrcZero("z")},
    };
    for (auto& [name, content] : files) {
        fs::create_directories((app / name).parent_path());
        std::ofstream(app / name, std::ios::binary) << content;
    }
    quorlin::PackOptions options;
    options.level = 3;
    std::string resource = quorlin::writePayload(quorlin::scanApplication(app, "main.exe"), options);

    fs::path unpack = root / "cache" / "Quorlin";
    fs::create_directories(unpack.parent_path());
    setenv("HOME", root.c_str(), 1);  // the profile folder seeds the directory cache
    unpackResource(resource, unpack);
    for (auto& [name, content] : files) EXPECT_EQ(readFile(unpack / name), content) << name;
    EXPECT_EQ(std::u16string(unpacking.childProgram), quorlin::toUtf16(unpack.string()) + u"\\main.exe");

    // Reused files keep their modification time.
    struct stat before, after;
    stat((unpack / "lib/a/b/c.dll").c_str(), &before);
    endUnpackContext(&unpacking);
    unpackResource(resource, unpack);
    stat((unpack / "lib/a/b/c.dll").c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    fs::remove_all(root);
}

}  // namespace

namespace {

using Packed = testbytes::Indexed;
using testbytes::packWithIndex;

// A start as a new process makes it; false with *failure filled when it fails.
bool tryUnpack(const Packed& packed, const std::string& index, const fs::path& directory, uint32_t processors,
               UnpackFailure* failure, UnpackStats* stats) {
    std::u16string wide = quorlin::toUtf16(directory.string());
    EXPECT_TRUE(copyBounded(unpacking.directory, wide.c_str(), WIDE_PATH_CAPACITY));
    unpacking.childProgram[0] = 0;
    endUnpackContext(&unpacking);
    return unpackResources(&unpacking, (const uint8_t*)packed.payload.data(), packed.payload.size(),
                           index.empty() ? nullptr : (const uint8_t*)index.data(), index.size(), processors, failure,
                           stats);
}

UnpackStats unpackWith(const Packed& packed, const std::string& index, const fs::path& directory,
                       uint32_t processors) {
    UnpackFailure failure;
    UnpackStats stats;
    EXPECT_TRUE(tryUnpack(packed, index, directory, processors, &failure, &stats));
    EXPECT_EQ(std::u16string(unpacking.childProgram), quorlin::toUtf16(directory.string()) + u"\\main.exe");
    return stats;
}

int64_t modifiedNanoseconds(const fs::path& file) {
    struct stat status;
    if (stat(file.c_str(), &status) != 0) return -1;
    return (int64_t)status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec;
}

// The start with an entry index: all intact decodes nothing; a changed or
// missing file is the only one written; an index that belongs to another
// payload, or one processor, leaves the serial path.
TEST(IndexedUnpack, ChecksFirstAndWritesOnlyWhatDiffers) {
    char pattern[] = "/tmp/quorlin-indexed-XXXXXX";
    fs::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    std::vector<quorlin::PackEntry> entries;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; i++) {
        std::string name = i == 0 ? "main.exe" : "lib/d" + std::to_string(i % 4) + "/f" + std::to_string(i);
        files[name] = testbytes::noise(1000 * (size_t)i, (uint32_t)i);
    }
    files["lib/big.bin"] = testbytes::noise(3 << 20, 99);  // read in several blocks
    entries.push_back({u"main.exe", {}, files["main.exe"]});
    for (auto& [name, content] : files) {
        if (name == "main.exe") continue;
        std::u16string wide = quorlin::toUtf16(name);
        std::replace(wide.begin(), wide.end(), u'/', u'\\');
        entries.push_back({wide, {}, content});
    }
    Packed packed = packWithIndex(entries);
    fs::path unpack = root / "Quorlin";
    fs::create_directories(unpack);
    auto same = [&]() {
        for (auto& [name, content] : files) {
            if (readFile(unpack / name) != content) return false;
        }
        return true;
    };

    UnpackStats cold = unpackWith(packed, packed.index, unpack, 2);
    EXPECT_TRUE(cold.usedIndex && cold.decoded);
    EXPECT_TRUE(same());

    UnpackStats warm = unpackWith(packed, packed.index, unpack, 4);
    EXPECT_TRUE(warm.usedIndex);
    EXPECT_FALSE(warm.decoded);

    int64_t untouched = modifiedNanoseconds(unpack / "lib/d1/f5");
    std::ofstream(unpack / "lib/d2/f6", std::ios::binary) << "changed";
    fs::remove(unpack / "lib/big.bin");
    std::string sameSize = files["lib/d3/f7"];
    sameSize[10] ^= 1;
    std::ofstream(unpack / "lib/d3/f7", std::ios::binary) << sameSize;
    UnpackStats partial = unpackWith(packed, packed.index, unpack, 2);
    EXPECT_TRUE(partial.decoded);
    EXPECT_TRUE(same());
    EXPECT_EQ(modifiedNanoseconds(unpack / "lib/d1/f5"), untouched);

    // Another payload of the same entries: its index is not bound to this one.
    entries[1].data = "other";
    Packed other = packWithIndex(entries);
    EXPECT_FALSE(unpackWith(packed, other.index, unpack, 2).usedIndex);
    EXPECT_FALSE(unpackWith(packed, packed.index, unpack, 1).usedIndex);
    EXPECT_FALSE(unpackWith(packed, "", unpack, 2).usedIndex);
    EXPECT_TRUE(same());
    fs::remove_all(root);
}

// Nothing in the unpacking keeps state of its own: two starts in one
// process, each with its own context, unpack side by side (a cold start,
// then one that finds a file changed and checks against the index) and each
// folder comes back whole, with its own main program.
TEST(IndexedUnpack, TwoContextsAtOnceEachComeBackWhole) {
    char pattern[] = "/tmp/quorlin-two-XXXXXX";
    fs::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    std::vector<quorlin::PackEntry> entries = {{u"main.exe", {}, "MZ two"}};
    std::map<std::string, std::string> files = {{"main.exe", "MZ two"}};
    for (int i = 1; i < 60; i++) {
        std::string name = "lib/d" + std::to_string(i % 5) + "/deeper/f" + std::to_string(i);
        files[name] = testbytes::noise(3000 * (size_t)i, (uint32_t)i);
        entries.push_back({quorlin::toUtf16("lib\\d" + std::to_string(i % 5) + "\\deeper\\f" + std::to_string(i)),
                           {}, files[name]});
    }
    Packed packed = packWithIndex(entries);
    auto start = [&](UnpackContext* u, const fs::path& directory, bool* whole) {
        std::u16string wide = quorlin::toUtf16(directory.string());
        *whole = copyBounded(u->directory, wide.c_str(), WIDE_PATH_CAPACITY);
        for (int run = 0; run < 2 && *whole; run++) {
            if (run == 1) std::ofstream(directory / "lib/d3/deeper/f8", std::ios::binary) << "changed";
            endUnpackContext(u);
            u->childProgram[0] = 0;
            UnpackFailure failure;
            UnpackStats stats;
            *whole = unpackResources(u, (const uint8_t*)packed.payload.data(), packed.payload.size(),
                                     (const uint8_t*)packed.index.data(), packed.index.size(), 2, &failure, &stats) &&
                     stats.usedIndex && std::u16string(u->childProgram) == wide + u"\\main.exe";
        }
        endUnpackContext(u);
    };
    auto one = std::make_unique<UnpackContext>(), two = std::make_unique<UnpackContext>();
    bool oneWhole = false, twoWhole = false;
    std::thread other(start, two.get(), root / "two", &twoWhole);
    start(one.get(), root / "one", &oneWhole);
    other.join();
    EXPECT_TRUE(oneWhole);
    EXPECT_TRUE(twoWhole);
    for (auto& [name, content] : files) {
        EXPECT_EQ(readFile(root / "one" / name), content) << name;
        EXPECT_EQ(readFile(root / "two" / name), content) << name;
    }
    fs::remove_all(root);
}

// Names Windows takes for one file ("readme" and "README.", say) make a
// verdict taken before the unpacking stale once the first is written: such
// an index is ignored. Our packer refuses those names, so the payload is
// made by hand, with an index bound to it. On Linux the two names are two
// files; what is shown is the choice of path.
bool indexUsedFor(const fs::path& root, const std::u16string& first, const std::u16string& second) {
    std::vector<quorlin::EntryInfo> written = {
        {u"main.exe", 2, crcAsStored(testbytes::crcOf("MZ"))},
        {first, 1, crcAsStored(testbytes::crcOf("1"))},
        {second, 2, crcAsStored(testbytes::crcOf("22"))},
    };
    std::string stream = testbytes::entry(u"main.exe", "MZ") + testbytes::entry(first, "1") +
                         testbytes::entry(second, "22") + testbytes::endMarker();
    Packed packed;
    packed.payload = quorlin::wrapPayloadResource(quorlin::compressFrame(stream, 3, 27, true));
    packed.index = quorlin::encodeEntryIndex(packed.payload, written);
    fs::path unpack = root / "Quorlin";
    fs::remove_all(unpack);
    fs::create_directories(unpack / "d");
    fs::create_directories(unpack / "D");
    return unpackWith(packed, packed.index, unpack, 2).usedIndex;
}

TEST(IndexedUnpack, NamesThatMayBeOneFileLeaveTheIndexAside) {
    char pattern[] = "/tmp/quorlin-aliased-XXXXXX";
    fs::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    struct Case {
        const char16_t *first, *second;
        bool aliased;
    } cases[] = {
        {u"readme", u"README", true},         {u"d\\readme", u"D/ReadMe. ", true},
        {u"caf\u00e9", u"CAF\u00c9", true},     {u"\u0436", u"\u0416", true},
        {u"\u017e", u"\u017d", true},         {u"\u00ff", u"\u0178", true},
        {u"\u0561", u"\u0531", true},         {u"\u2170", u"\u2160", true},
        {u"\u24d0", u"\u24b6", true},         {u"\u10d0", u"\u1c90", true},
        {u"\u0138", u"\u0139", false},        {u"readme", u"readme2", false},
        {u"a\\b", u"b\\a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indexUsedFor(root, c.first, c.second), !c.aliased)
            << quorlin::toUtf8(c.first) << " and " << quorlin::toUtf8(c.second);
    }
    fs::remove_all(root);
}

// The launcher sets the index aside exactly for the pairs of names that the
// packer refuses as one file on Windows: random names over letters whose case
// partners lie far apart in the code.
TEST(IndexedUnpack, LauncherAndPackerFoldNamesAlike) {
    char pattern[] = "/tmp/quorlin-folding-XXXXXX";
    fs::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    // Letters in groups Windows may take for one; a redrawn letter mostly
    // stays in its group.
    const std::u16string groups[] = {u"aA", u"zZ", u"\u00ff\u0178", u"\u017e\u017d", u"\u0138", u"\u0139\u013a",
                                     u"\u0561\u0531", u"\u10d0\u1c90", u"\u2170\u2160", u"\u24d0\u24b6",
                                     u"\u03c2\u03c3\u03a3", u"\u212akK", u"\u0131\u0130iI"};
    const size_t groupCount = sizeof groups / sizeof groups[0];
    uint32_t seed = 7;
    auto random = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&](const std::u16string& group) { return group[random() % group.size()]; };
    int aliased = 0, apart = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<size_t> drawn(1 + random() % 3);
        std::u16string names[2];
        for (size_t& group : drawn) {
            group = random() % groupCount;
            names[0] += pick(groups[group]);
            names[1] += pick(groups[random() % 8 == 0 ? random() % groupCount : group]);
        }
        if (names[0] == names[1]) continue;
        bool refused = !testsupport::refusal([&] {
            quorlin::checkEntryNames({{u"main.exe", {}, "MZ"}, {names[0], {}, "1"}, {names[1], {}, "22"}});
        }).empty();
        (refused ? aliased : apart)++;
        EXPECT_EQ(indexUsedFor(root, names[0], names[1]), !refused)
            << quorlin::toUtf8(names[0]) << " and " << quorlin::toUtf8(names[1]);
    }
    EXPECT_GT(aliased, 20);
    EXPECT_GT(apart, 20);
    fs::remove_all(root);
}

// A file is written only as itself. Hard links of one file, a link to a file
// outside and a link to a folder outside, planted in the unpack directory:
// the outside stays as it was, and the unpacked files have exactly the
// payload's bytes, or the start is refused at the link's folder. On the
// serial path and with the entry index.
TEST(IndexedUnpack, NothingIsWrittenOrReadThroughLinks) {
    char pattern[] = "/tmp/quorlin-links-XXXXXX";
    fs::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    std::vector<quorlin::PackEntry> entries = {
        {u"main.exe", {}, "MZ main"}, {u"a.dll", {}, "A1"}, {u"b.dll", {}, "B1"}, {u"plugins\\p.dll", {}, "P1"}};
    Packed packed = packWithIndex(entries);
    fs::path unpack = root / "Quorlin", outside = root / "outside";
    auto plant = [&](bool folderLink) {
        fs::remove_all(unpack);
        fs::remove_all(outside);
        fs::create_directories(unpack);
        fs::create_directories(outside / "dir");
        std::ofstream(outside / "precious.txt") << "precious";
        std::ofstream(outside / "dir" / "zz.dll") << "stray";
        std::ofstream(unpack / "a.dll") << "old";
        fs::create_hard_link(unpack / "a.dll", unpack / "b.dll");  // a pair a backup tool left
        fs::create_symlink(outside / "precious.txt", unpack / "main.exe");
        if (folderLink) fs::create_directory_symlink(outside / "dir", unpack / "plugins");
    };
    auto outsideIntact = [&]() {
        return readFile(outside / "precious.txt") == "precious" && readFile(outside / "dir" / "zz.dll") == "stray" &&
               std::distance(fs::directory_iterator(outside / "dir"), fs::directory_iterator()) == 1;
    };
    for (uint32_t processors : {1u, 2u}) {
        SCOPED_TRACE(processors == 1 ? "serial" : "with the index");
        plant(false);
        unpackWith(packed, packed.index, unpack, processors);
        EXPECT_TRUE(outsideIntact());
        for (auto [name, content] : {std::pair{"main.exe", "MZ main"}, {"a.dll", "A1"}, {"b.dll", "B1"}, {"plugins/p.dll", "P1"}}) {
            EXPECT_FALSE(fs::is_symlink(unpack / name)) << name;
            EXPECT_EQ(fs::hard_link_count(unpack / name), 1u) << name;
            EXPECT_EQ(readFile(unpack / name), content) << name;
        }
        // Nothing but the payload's files is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(unpack), fs::directory_iterator()), 4);
        // A warm start over what it wrote reads it as intact.
        UnpackStats warm = unpackWith(packed, packed.index, unpack, processors);
        EXPECT_EQ(warm.decoded, processors == 1);

        plant(true);
        UnpackFailure failure;
        UnpackStats stats;
        EXPECT_FALSE(tryUnpack(packed, packed.index, unpack, processors, &failure, &stats));
        EXPECT_EQ(failure.result, UNPACK_OPEN_FAILED);
        EXPECT_EQ(std::u16string(failure.path), quorlin::toUtf16(unpack.string()) + u"\\plugins\\p.dll");
        EXPECT_TRUE(outsideIntact());
        // Once the link is gone, the next start unpacks everything.
        fs::remove(unpack / "plugins");
        unpackWith(packed, packed.index, unpack, processors);
        EXPECT_EQ(readFile(unpack / "plugins/p.dll"), "P1");
        EXPECT_TRUE(outsideIntact());
    }
    fs::remove_all(root);
}

// A FIFO where a payload file should be is no file to read: opening it for
// reading would wait for a writer for good. Each start, on a first start's
// folder or over intact files, on the serial path and with the index, ends
// and puts the right file in its place.
TEST(IndexedUnpack, AFifoAtAFilesNameIsReplaced) {
    char pattern[] = "/tmp/quorlin-fifo-XXXXXX";
    fs::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    std::vector<quorlin::PackEntry> entries = {{u"main.exe", {}, "MZ main"}, {u"lib\\a.dll", {}, "a"}};
    Packed packed = packWithIndex(entries);
    fs::path unpack = root / "Quorlin";
    for (const char* name : {"main.exe", "lib/a.dll"}) {
        for (bool warm : {false, true}) {
            for (uint32_t processors : {1u, 2u}) {
                SCOPED_TRACE(std::string(name) + (warm ? ", over intact files" : ", first start") +
                             (processors == 1 ? ", serial" : ", with the index"));
                fs::remove_all(unpack);
                fs::create_directories(unpack / "lib");
                if (warm) unpackWith(packed, packed.index, unpack, processors);
                fs::remove(unpack / name);
                ASSERT_EQ(mkfifo((unpack / name).c_str(), 0644), 0);
                int ended = ownprocess::run([&] {
                    UnpackFailure failure;
                    UnpackStats stats;
                    return tryUnpack(packed, packed.index, unpack, processors, &failure, &stats);
                });
                EXPECT_EQ(ended, 0);
                ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(unpack / name)));  // else reading it would wait
                EXPECT_EQ(readFile(unpack / "main.exe"), "MZ main");
                EXPECT_EQ(readFile(unpack / "lib/a.dll"), "a");
            }
        }
    }
    fs::remove_all(root);
}

// A large file is checked in ranges on several threads, their CRC-32s
// combined: for sizes around every range boundary the combination is the
// CRC-32 of the whole (the file is intact), and a byte changed in any range,
// the last one included, makes it differ.
// Before the main program is found, the unpack directory tells a first
// start (nothing to reuse: every file differs, none is opened to check)
// from a cold start over files that may be reused (each checked as written).
TEST(IndexedUnpack, AFirstStartChecksNoFile) {
    char pattern[] = "/tmp/quorlin-first-XXXXXX";
    fs::path root = mkdtemp(pattern);
    std::vector<quorlin::PackEntry> entries = {{u"main.exe", {}, "MZ main"}, {u"lib\\a.dll", {}, "a"}};
    Packed packed = packWithIndex(entries);
    struct Case {
        const char* what;
        std::vector<std::string> files;  // in the unpack directory, none when it is missing
        bool made;
        int verdict;
    } cases[] = {
        {"no unpack directory", {}, false, VERDICT_DIFFERS},
        {"an empty one", {}, true, VERDICT_DIFFERS},
        {"only the in-use mark", {".quorlin-in-use"}, true, VERDICT_DIFFERS},
        {"the mark and the record", {".QUORLIN-IN-USE", ".quorlin-record"}, true, VERDICT_DIFFERS},
        {"a file of the application", {".quorlin-in-use", "lib"}, true, VERDICT_UNKNOWN},
        {"a file of the user's", {"notes.txt"}, true, VERDICT_UNKNOWN},
    };
    for (const Case& c : cases) {
        fs::path unpack = root / c.what;
        if (c.made) fs::create_directories(unpack);
        for (const std::string& file : c.files) {
            if (file == "lib") fs::create_directories(unpack / file);
            else std::ofstream(unpack / file) << "x";
        }
        std::u16string wide = quorlin::toUtf16(unpack.string());
        ASSERT_TRUE(copyBounded(unpacking.directory, wide.c_str(), WIDE_PATH_CAPACITY));
        endUnpackContext(&unpacking);
        static IndexCheck check;
        ASSERT_TRUE(openIndexCheck(&check, &unpacking, (const uint8_t*)packed.index.data(), packed.index.size(),
                                   (const uint8_t*)packed.payload.data(), packed.payload.size()));
        checkFilesAgainstIndex(&check, 2);
        EXPECT_EQ(std::vector<int>(check.verdicts, check.verdicts + entries.size()), std::vector<int>(2, c.verdict))
            << c.what;
        closeIndexCheck(&check);
    }
    fs::remove_all(root);
}

TEST(IndexedUnpack, RangesOfALargeFileCombineToItsCrc) {
    char pattern[] = "/tmp/quorlin-ranges-XXXXXX";
    fs::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    const uint64_t range = INDEX_CHECK_RANGE;
    const std::vector<uint64_t> sizes = {0, 1, range - 1, range, range + 1, 3 * range + 1};
    std::vector<quorlin::PackEntry> entries = {{u"main.exe", {}, "MZ main"}};
    for (size_t i = 0; i < sizes.size(); i++) {
        entries.push_back({u"f" + quorlin::toUtf16(std::to_string(i)), {}, testbytes::noise(sizes[i], (uint32_t)i + 1)});
    }
    Packed packed = packWithIndex(entries);
    fs::path unpack = root / "Quorlin";
    fs::create_directories(unpack);
    for (const auto& entry : entries) {
        std::ofstream(unpack / quorlin::toUtf8(entry.name), std::ios::binary) << *entry.data;
    }
    std::u16string wide = quorlin::toUtf16(unpack.string());
    ASSERT_TRUE(copyBounded(unpacking.directory, wide.c_str(), WIDE_PATH_CAPACITY));
    // The verdict of every record, checked with `threads` threads.
    auto verdicts = [&](uint32_t threads) {
        endUnpackContext(&unpacking);
        static IndexCheck check;
        EXPECT_TRUE(openIndexCheck(&check, &unpacking, (const uint8_t*)packed.index.data(), packed.index.size(),
                                   (const uint8_t*)packed.payload.data(), packed.payload.size()));
        checkFilesAgainstIndex(&check, threads);
        std::vector<int> found(check.verdicts, check.verdicts + entries.size());
        closeIndexCheck(&check);
        return found;
    };
    const std::vector<int> allIntact(entries.size(), VERDICT_INTACT);
    for (uint32_t threads : {1u, 2u, 3u}) EXPECT_EQ(verdicts(threads), allIntact) << threads << " threads";

    struct Change {
        size_t file;  // in sizes
        uint64_t at;
    } changes[] = {{4, 0}, {4, range - 1}, {4, range}, {5, range + 7}, {5, 2 * range}, {5, 3 * range}, {2, range - 2}};
    for (const Change& change : changes) {
        fs::path file = unpack / ("f" + std::to_string(change.file));
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        stream.seekg((std::streamoff)change.at);
        char byte = (char)stream.get();
        stream.seekp((std::streamoff)change.at);
        stream.put((char)(byte ^ 0x40));
        stream.close();
        std::vector<int> expected = allIntact;
        expected[change.file + 1] = VERDICT_DIFFERS;
        EXPECT_EQ(verdicts(2), expected) << "f" << change.file << " changed at " << change.at;
        std::ofstream(file, std::ios::binary) << *entries[change.file + 1].data;
    }
    // A file of another size, found by the range that reads past its end.
    fs::resize_file(unpack / "f5", 3 * range);
    std::vector<int> expected = allIntact;
    expected[6] = VERDICT_DIFFERS;
    EXPECT_EQ(verdicts(2), expected);
    fs::remove_all(root);
}

// Every name below a folder with its bytes ("<folder>", "<link>" for the
// others), links not followed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            names[name] = "<link>";
        } else if (entry.is_directory()) {
            names[name] = "<folder>";
        } else {
            names[name] = readFile(entry.path());
        }
    }
    return names;
}

// A folder of the cache swapped for a link to a folder outside and back, in
// a loop on another thread, while starts unpack afresh and repair, on the
// serial and the parallel path: a start may meet the link and fail, but
// nothing outside ever changes, since every write below the unpack directory
// is reached from a handle one folder at a time, never through a link.
TEST(IndexedUnpack, AFolderSwappedForALinkNeverLeadsAWriteOutside) {
    char pattern[] = "/tmp/quorlin-race-XXXXXX";
    fs::path root = mkdtemp(pattern);
    fs::path outside = root / "outside", unpack = root / "cache";
    std::vector<quorlin::PackEntry> entries = {{u"main.exe", {}, "MZ"}};
    fs::create_directories(outside / "deep");
    for (int i = 0; i < 24; i++) {
        std::string name = "f" + std::to_string(i) + ".txt";
        entries.push_back({u"data\\" + quorlin::toUtf16(name), {}, "payload " + name});
        entries.push_back({u"data\\deep\\" + quorlin::toUtf16(name), {}, "deep " + name});
        std::ofstream(outside / name) << "outside " << name;  // what a redirected rename would replace
    }
    Packed packed = packWithIndex(entries);
    auto before = snapshot(outside);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::mutex swapping;  // held by the test while it damages a file itself
    std::thread swapper([&] {
        fs::path data = unpack / "data", aside = unpack / "data.aside";
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            std::lock_guard<std::mutex> hold(swapping);
            if (rename(data.c_str(), aside.c_str()) != 0) {
                std::this_thread::yield();
                continue;
            }
            if (symlink(outside.c_str(), data.c_str()) == 0) {
                swaps++;
                std::this_thread::yield();
                struct stat status;
                if (lstat(data.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) unlink(data.c_str());
            }
            std::error_code ignored;  // a first start may be removing the cache meanwhile
            if (rename(aside.c_str(), data.c_str()) != 0) fs::remove_all(aside, ignored);
        }
    });
    int completed = 0;
    for (int round = 0; round < 300; round++) {
        if (round % 3 == 0) {
            std::lock_guard<std::mutex> hold(swapping);
            fs::remove_all(unpack);  // a first start
        } else {
            std::lock_guard<std::mutex> hold(swapping);
            std::ofstream(unpack / "data" / "deep" / "f3.txt") << "damaged";  // a repair
        }
        std::error_code ignored;
        fs::create_directories(unpack, ignored);
        UnpackFailure failure;
        UnpackStats stats;
        completed += tryUnpack(packed, packed.index, unpack, round % 2 == 0 ? 1 : 2, &failure, &stats);
    }
    stop = true;
    swapper.join();
    printf("%d starts of 300 completed, %d swaps\n", completed, swaps.load());
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(snapshot(outside), before);
    fs::remove_all(root);
}

}  // namespace
