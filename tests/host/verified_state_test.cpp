// The warm start's verified state against the fake seam: which files a start
// reads (opens) after each kind of change, the bytes it leaves, and the
// state file's reader.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "../../launcher/verified_state.h"
#include "../../payload/unpack.h"
#include "../../payload/unpack_plan.h"
#include "../../payload/verified_state_format.h"
#include "../fake_os/fake_os.h"
#include "payload_bytes.h"

namespace {

const std::u16string UNPACK = u"C:\\Users\\user1\\AppData\\Local\\App\\0123456789abcdef";
const std::u16string STATE = UNPACK + u"\\" + VERIFIED_STATE_FILE_NAME;
const int64_t HOUR = 3600LL * 10000000;

UnpackContext unpacking;  // as the run sequence owns them
VerifiedState verified;

struct Tree {
    std::vector<quorlin::PackEntry> entries;
    testbytes::Indexed packed;
};

// main.exe, then `count` small files in folders two levels deep.
Tree treeOf(int count) {
    Tree tree;
    tree.entries.push_back({u"main.exe", {}, std::string("MZ main program")});
    for (int i = 0; i < count; i++) {
        std::u16string name = u"lib\\d" + std::u16string(1, (char16_t)(u'a' + i % 7)) + u"\\s" +
                              std::u16string(1, (char16_t)(u'a' + i % 5)) + u"\\f" +
                              quorlin::toUtf16(std::to_string(i)) + u".txt";
        tree.entries.push_back({name, {}, "file " + std::to_string(i) + std::string(i % 50, 'x')});
    }
    tree.packed = testbytes::packWithIndex(tree.entries);
    return tree;
}

class VerifiedStateTest : public testing::Test {
public:  // the table's changes reach the fixture's files
    void SetUp() override {
        fake::reset();
        fake::System& s = fake::system();
        for (auto dir : {u"C:\\Users", u"C:\\Users\\user1", u"C:\\Users\\user1\\AppData",
                         u"C:\\Users\\user1\\AppData\\Local", u"C:\\Users\\user1\\AppData\\Local\\App"}) {
            s.directories.insert(dir);
        }
        s.processors = 2;
        identity.buildId = 0x0123456789abcdefull;
        identity.keepVersions = 0;
        std::u16string name = u"App";
        std::copy(name.begin(), name.end(), identity.name);
        identity.name[name.size()] = 0;
    }

    // One start's unpacking as the run sequence makes it, the clock moved
    // on by an hour first; the entry files it opened.
    std::set<std::u16string> start(const Tree& tree, bool succeeds = true) {
        fake::system().fileTime += HOUR;
        fake::system().opened.clear();
        endUnpackContext(&unpacking);
        EXPECT_TRUE(copyBounded(unpacking.directory, UNPACK.c_str(), WIDE_PATH_CAPACITY));
        unpacking.childProgram[0] = 0;
        const std::string& payload = tree.packed.payload;
        const std::string& index = tree.packed.index;
        beginVerifiedState(&verified, unpacking.directory, &identity, (const uint8_t*)index.data(), index.size(),
                           (const uint8_t*)payload.data(), payload.size(), 2);
        UnpackFailure failure;
        UnpackStats stats;
        bool done = unpackResources(&unpacking, (const uint8_t*)payload.data(), payload.size(),
                                    (const uint8_t*)index.data(), index.size(), 2, &failure, &stats,
                                    knownIntactFiles(&verified));
        EXPECT_EQ(done, succeeds);
        if (done) finishVerifiedState(&verified, unpacking.directory);
        closeUnpackFolders(&unpacking);
        std::set<std::u16string> files;
        for (const std::u16string& path : fake::system().opened) {
            std::u16string name = path.substr(UNPACK.size() + 1);
            if (path.rfind(UNPACK + u"\\", 0) == 0 && name.rfind(u".quorlin-", 0) != 0) files.insert(name);
        }
        return files;
    }

    std::set<std::u16string> allNames(const Tree& tree) {
        std::set<std::u16string> names;
        for (const auto& entry : tree.entries) names.insert(entry.name);
        return names;
    }

    void expectEveryFileRight(const Tree& tree) {
        for (const auto& entry : tree.entries) {
            auto found = fake::system().files.find(UNPACK + u"\\" + entry.name);
            ASSERT_NE(found, fake::system().files.end()) << fake::narrow(entry.name);
            EXPECT_EQ(found->second.content, *entry.data) << fake::narrow(entry.name);
        }
    }

    fake::File& fileOf(const std::u16string& name) { return fake::system().files.at(UNPACK + u"\\" + name); }

    // The state file's bytes, changed and sealed again.
    void rewriteState(const std::function<void(std::string&)>& change) {
        fake::File& state = fileOf(VERIFIED_STATE_FILE_NAME);
        std::string bytes = state.content;
        change(bytes);
        fake::File changed = fake::file(bytes);
        fileOf(VERIFIED_STATE_FILE_NAME) = changed;
    }

    // A first start writes every file; the second reads every file once
    // (their change times were too fresh to trust) and records them.
    void warmUp(const Tree& tree) {
        start(tree);
        EXPECT_EQ(start(tree), allNames(tree));
    }

    ApplicationIdentity identity;
};

// The promise itself: on a tree of 2,000 files in nested folders, a warm
// start whose state vouches for every file opens none of them, and writes
// nothing (not even its state). Each of the 36 folders is listed once,
// though the index goes from one to another at every entry.
TEST_F(VerifiedStateTest, WarmStartOfALargeTreeOpensNoneOfItsFiles) {
    Tree tree = treeOf(2000);
    warmUp(tree);
    fake::system().log.clear();
    fake::system().listings = 0;
    EXPECT_EQ(start(tree), std::set<std::u16string>{});
    EXPECT_EQ(fake::system().listings, 36u);
    for (const std::string& line : fake::system().log) {
        EXPECT_TRUE(line == "lock" || line == "unlock") << line;
    }
    EXPECT_EQ(std::u16string(unpacking.childProgram), UNPACK + u"\\main.exe");
    expectEveryFileRight(tree);
}

// Each change made between two warm starts, and the files the next start
// must read: exactly the changed one, or every file when the state cannot
// be used. Every file holds the payload's bytes after it.
TEST_F(VerifiedStateTest, EachChangeIsReadAndRepaired) {
    const std::u16string changed = u"lib\\dc\\sc\\f2.txt";
    const std::u16string mainProgram = u"main.exe";
    struct Case {
        const char* change;
        std::function<void(VerifiedStateTest*)> apply;
        bool everyFile;
        std::u16string file;  // the one read, when not every file
        bool succeeds = true;
        std::u16string below = {};  // a folder whose files cannot be read at all (reached through a link)
        // After a full read the next start trusts every file; not while the
        // files' change times lie ahead of the clock (it was set back).
        bool warmAfter = true;
    };
    auto now = [] { return fake::system().fileTime; };
    const Case cases[] = {
        {"a byte flipped, the last-write time restored",
         [&](VerifiedStateTest* t) {
             fake::File& f = t->fileOf(changed);
             int64_t lastWrite = f.lastWrite;
             f.content[0] ^= 1;
             f.crc = testbytes::crcOf(f.content);
             f.changed = now();
             f.lastWrite = lastWrite;
         },
         false, changed},
        {"the same size written by another program",
         [&](VerifiedStateTest* t) {
             fake::File& f = t->fileOf(changed);
             f.content = std::string(f.content.size(), '?');
             f.crc = testbytes::crcOf(f.content);
             f.lastWrite = f.changed = now();
         },
         false, changed},
        {"the size changed",
         [&](VerifiedStateTest* t) {
             fake::File& f = t->fileOf(changed);
             f.content += "!";
             f.size++;
             f.crc = testbytes::crcOf(f.content);
             f.lastWrite = f.changed = now();
         },
         false, changed},
        {"only the last-write time moved", [&](VerifiedStateTest* t) { t->fileOf(changed).lastWrite = now(); }, false,
         changed},
        {"only the change time moved (an attribute)", [&](VerifiedStateTest* t) { t->fileOf(changed).changed = now(); },
         false, changed},
        {"replaced by rename with the same size and times",
         [&](VerifiedStateTest* t) {
             fake::File& f = t->fileOf(changed);
             f.content[1] ^= 1;
             f.crc = testbytes::crcOf(f.content);
             f.identity = fake::system().nextIdentity++;
         },
         false, changed},
        {"on another volume", [&](VerifiedStateTest*) { fake::system().volume = 8; }, true, {}},
        {"the main program deleted", [&](VerifiedStateTest*) { fake::system().files.erase(UNPACK + u"\\main.exe"); },
         false, mainProgram},
        {"deleted", [&](VerifiedStateTest*) { fake::system().files.erase(UNPACK + u"\\" + changed); }, false, changed},
        {"made a link",
         [&](VerifiedStateTest*) {
             fake::system().files.erase(UNPACK + u"\\" + changed);
             fake::system().links.insert(UNPACK + u"\\" + changed);
         },
         false, changed},
        {"made a folder",
         [&](VerifiedStateTest*) {
             fake::system().files.erase(UNPACK + u"\\" + changed);
             fake::system().directories.insert(UNPACK + u"\\" + changed);
         },
         false, changed, false},
        {"the state damaged", [&](VerifiedStateTest* t) { t->fileOf(VERIFIED_STATE_FILE_NAME).content[40] ^= 1; }, true, {}},
        {"the state deleted", [&](VerifiedStateTest*) { fake::system().files.erase(STATE); }, true, {}},
        {"the state of another build",
         [&](VerifiedStateTest* t) {
             t->rewriteState([](std::string& bytes) {
                 bytes[16] ^= 1;
                 sealVerifiedState((uint8_t*)bytes.data(), (uint32_t)((bytes.size() - 44) / VERIFIED_ENTRY_SIZE));
             });
         },
         true, {}},
        {"the state written under other rules",
         [&](VerifiedStateTest* t) {
             t->rewriteState([](std::string& bytes) {
                 bytes[8] = 2;
                 sealVerifiedState((uint8_t*)bytes.data(), (uint32_t)((bytes.size() - 44) / VERIFIED_ENTRY_SIZE));
             });
         },
         true, {}},
        {"QUORLIN_VERIFY=full", [&](VerifiedStateTest*) { fake::system().environment[u"QUORLIN_VERIFY"] = u"full"; },
         true, {}},
        {"a week since the last full check", [&](VerifiedStateTest*) { fake::system().fileTime += 7 * 24 * HOUR; }, true,
         {}},
        {"the clock set back before the last full check",
         [&](VerifiedStateTest*) { fake::system().fileTime -= 24 * HOUR; }, true, {}, true, {}, false},
        {"a folder that cannot be listed (a link)",
         [&](VerifiedStateTest*) { fake::system().links.insert(UNPACK + u"\\lib\\da"); }, true, {}, false,
         u"lib\\da\\"},
    };
    Tree tree = treeOf(40);
    warmUp(tree);
    fake::saveFileSystem(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        fake::restoreFileSystem(0);
        fake::System& s = fake::system();
        int64_t clock = s.fileTime;
        s.volume = 7;
        s.links.clear();
        s.environment.clear();
        c.apply(this);
        std::set<std::u16string> read = start(tree, c.succeeds);
        std::set<std::u16string> expected = c.everyFile ? allNames(tree) : std::set<std::u16string>{c.file};
        std::erase_if(expected, [&](const std::u16string& name) { return !c.below.empty() && name.rfind(c.below, 0) == 0; });
        EXPECT_EQ(read, expected);
        if (c.succeeds) expectEveryFileRight(tree);
        // A start that read every byte leaves a state the next start trusts
        // whole, the interval to the next full check begun again.
        s.environment.clear();
        if (c.succeeds && c.everyFile) EXPECT_EQ(start(tree).size(), c.warmAfter ? 0u : tree.entries.size());
        s.fileTime = clock;
    }
}

// A file changed in the same tick of the file system's clock as its state
// was taken keeps every field of that state: it must not be trusted the
// next time, or the change would never be seen.
TEST_F(VerifiedStateTest, AFileChangedAsItsStateWasTakenIsReadAgain) {
    const std::u16string name = u"lib\\da\\sa\\f0.txt";
    Tree tree = treeOf(10);
    warmUp(tree);
    fileOf(name).changed = fake::system().fileTime + HOUR;  // the next start's own moment
    EXPECT_EQ(start(tree), std::set<std::u16string>{name});
    // Changed again within that tick: every field the listing gives is as recorded.
    fake::File& f = fileOf(name);
    f.content[0] ^= 1;
    f.crc = testbytes::crcOf(f.content);
    fake::system().fileTime -= HOUR - 10000000;  // the next start comes one second later
    EXPECT_EQ(start(tree), std::set<std::u16string>{name});
    expectEveryFileRight(tree);
    EXPECT_EQ(start(tree), std::set<std::u16string>{name});  // written by the last start: read once more
    EXPECT_EQ(start(tree), std::set<std::u16string>{});       // settled now
}

// The reader accepts exactly what the writer makes and refuses every other
// shape, without reading past the bytes it is given.
TEST(VerifiedStateFormat, ReaderRefusesEveryDamage) {
    VerifiedStateHeader written = {2, 0x1122334455667788ull, 111, 222};
    std::string good(verifiedStateSize(2), '\0');
    auto* bytes = (uint8_t*)good.data();
    writeVerifiedStateHeader(bytes, &written);
    VerifiedEntry first = {{10, 20, 30, 40, 50, true}}, second = {{1, 2, 3, 4, 5, false}};
    writeVerifiedEntry(bytes, 0, &first);
    writeVerifiedEntry(bytes, 1, &second);
    sealVerifiedState(bytes, 2);
    auto sealed = [](std::string data) {
        sealVerifiedState((uint8_t*)data.data(), 2);
        return data;
    };
    auto with = [&](size_t at, char value) {
        std::string data = good;
        data[at] = value;
        return data;
    };
    struct Case {
        const char* name;
        std::string bytes;
        VerifiedStateResult result;
    };
    const Case cases[] = {
        {"as written", good, VERIFIED_STATE_OK},
        {"empty", "", VERIFIED_STATE_TRUNCATED},
        {"the header cut short", good.substr(0, VERIFIED_STATE_HEADER_SIZE), VERIFIED_STATE_TRUNCATED},
        {"the last entry cut short", good.substr(0, good.size() - 5), VERIFIED_STATE_TRUNCATED},
        {"a byte more", good + "x", VERIFIED_STATE_BAD_LENGTH},
        {"another magic", sealed(with(0, 'X')), VERIFIED_STATE_BAD_MAGIC},
        {"another layout", sealed(with(4, 2)), VERIFIED_STATE_OTHER_LAYOUT},
        {"other rules", sealed(with(8, 2)), VERIFIED_STATE_OTHER_LAYOUT},
        {"a count beyond the bytes", sealed(with(12, 3)), VERIFIED_STATE_TRUNCATED},
        {"a count of billions", sealed(with(15, (char)0xFF)), VERIFIED_STATE_TRUNCATED},
        {"a flipped bit", with(30, 1), VERIFIED_STATE_BAD_CRC},
        {"a flipped CRC", with(good.size() - 1, (char)(good.back() ^ 1)), VERIFIED_STATE_BAD_CRC},
        {"an unknown flag", sealed(with(VERIFIED_STATE_HEADER_SIZE + 40, 3)), VERIFIED_STATE_BAD_ENTRY},
        {"the reserved field set", sealed(with(VERIFIED_STATE_HEADER_SIZE + VERIFIED_ENTRY_SIZE + 44, 1)),
         VERIFIED_STATE_BAD_ENTRY},
    };
    for (const Case& c : cases) {
        VerifiedStateHeader header = {};
        EXPECT_EQ(parseVerifiedState((const uint8_t*)c.bytes.data(), c.bytes.size(), &header), c.result) << c.name;
    }
    VerifiedStateHeader header = {};
    ASSERT_EQ(parseVerifiedState(bytes, good.size(), &header), VERIFIED_STATE_OK);
    EXPECT_EQ(header.entryCount, 2u);
    EXPECT_EQ(header.buildId, written.buildId);
    EXPECT_EQ(header.lastFullCheck, 111);
    EXPECT_EQ(header.takenAt, 222);
    VerifiedEntry read;
    readVerifiedEntry(bytes, 0, &read);
    EXPECT_TRUE(sameEntryState(&first.state, &read.state) && read.state.plainFile);
    readVerifiedEntry(bytes, 1, &read);
    EXPECT_EQ(read.state.identity, 4u);
    EXPECT_FALSE(read.state.plainFile);
    std::string none(verifiedStateSize(0), '\0');
    VerifiedStateHeader empty = {0, 1, 2, 3};
    writeVerifiedStateHeader((uint8_t*)none.data(), &empty);
    sealVerifiedState((uint8_t*)none.data(), 0);
    EXPECT_EQ(parseVerifiedState((const uint8_t*)none.data(), none.size(), &header), VERIFIED_STATE_OK);
}

}  // namespace
