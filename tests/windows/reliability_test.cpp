// Faults a launcher meets in the field, made real under Wine: launchers
// started together, a launcher killed while it writes, and a damaged cache.
// Each ends repaired by the next run or in the launcher's message with exit
// code 2, never with a wrong file in place and a child started from it.
#include <gtest/gtest.h>

#include <thread>

#include "../../packer/pack/payload_writer.h"
#include "../host/payload_bytes.h"
#include "harness.h"

using namespace harness;
using quorlin::PackEntry;

namespace {

struct App {
    std::vector<PackEntry> entries;
    std::string resource;
};

// A payload big enough that unpacking takes a while: three files of
// incompressible bytes and a couple of hundred small ones in folders.
App makeApp(uint32_t seed, size_t bigSize = 12 << 20) {
    App app;
    app.entries.push_back({u"main.exe", {}, probeBytes()});
    for (int i = 0; i < 3; i++) {
        std::string name = "big" + std::to_string(i) + ".bin";
        app.entries.push_back({std::u16string(name.begin(), name.end()), {}, testbytes::noise(bigSize, seed + i)});
    }
    for (int i = 0; i < 200; i++) {
        std::string name = "data\\d" + std::to_string(i % 10) + "\\f" + std::to_string(i) + ".txt";
        app.entries.push_back({std::u16string(name.begin(), name.end()), {}, "seed " + std::to_string(seed) + " file " + std::to_string(i)});
    }
    quorlin::PackOptions options;
    options.level = 1;
    app.resource = quorlin::writePayload(app.entries, options);
    return app;
}

std::wstring wideName(const std::u16string& name) { return std::wstring(name.begin(), name.end()); }

struct Cache {
    std::wstring folder = freshFolder(L"reliability");
    std::wstring appData = folder + L"\\appdata";
    std::wstring unpack = appData + L"\\Quorlin";
    Cache() { CreateDirectoryW(appData.c_str(), nullptr); }

    std::wstring launcherFor(const App& app, const std::wstring& name) {
        std::wstring path = folder + L"\\" + name + L".exe";
        makeLauncher(path, app.resource);
        return path;
    }
    Outcome start(const std::wstring& launcher, DWORD timeoutMs = 120000) {
        return run(launcher, quoteForCommandLine(launcher), appData, {}, timeoutMs);
    }
    // Killed that long after it wrote its first file.
    Outcome startAndKill(const std::wstring& launcher, DWORD afterMs) {
        return run(launcher, quoteForCommandLine(launcher), appData, {}, afterMs, unpack + L"\\main.exe");
    }
    // The first entry whose file differs from the payload, or "" when all match.
    std::string firstDifference(const App& app) {
        for (const PackEntry& entry : app.entries) {
            if (readFile(unpack + L"\\" + wideName(entry.name)) != *entry.data) return quorlin::toUtf8(entry.name);
        }
        return "";
    }
};

// Four launchers at once on an empty cache, then four with a changed payload.
TEST(Reliability, LaunchersStartedTogetherTakeTurns) {
    Cache cache;
    App first = makeApp(1), second = makeApp(2);
    for (const App* app : {&first, &second}) {
        std::vector<std::wstring> launchers;
        for (int i = 0; i < 4; i++) launchers.push_back(cache.launcherFor(*app, L"l" + std::to_wstring(i) + (app == &first ? L"a" : L"b")));
        std::vector<Outcome> outcomes(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; i++) threads.emplace_back([&, i] { outcomes[i] = cache.start(launchers[i]); });
        for (std::thread& thread : threads) thread.join();
        for (const Outcome& outcome : outcomes) {
            EXPECT_EQ(outcome.exitCode, 0u) << outcome.out << outcome.err;
            EXPECT_EQ(outcome.err, "");
        }
        EXPECT_EQ(cache.firstDifference(*app), "");
    }
}

// Killed at several points while it writes; the next run completes the cache.
TEST(Reliability, KilledWhileUnpackingIsRepairedByTheNextRun) {
    App app = makeApp(3, 24 << 20);
    for (DWORD killAfterMs : {0u, 40u, 150u, 400u}) {
        Cache cache;
        std::wstring launcher = cache.launcherFor(app, L"app");
        Outcome killed = cache.startAndKill(launcher, killAfterMs);
        Outcome next = cache.start(launcher);
        EXPECT_EQ(next.exitCode, 0u) << "killed after " << killAfterMs << " ms (it ended with " << killed.exitCode
                                     << "): " << next.err;
        EXPECT_EQ(cache.firstDifference(app), "") << "killed after " << killAfterMs << " ms";
    }
}

enum Ending { REPAIRED, REFUSED, REPAIRED_OR_REFUSED };

struct Damage {
    const char* what;
    void (*apply)(const std::wstring& file);
    Ending ending;  // refused: the open-failure message, exit code 2, no child
};

void flipByte(const std::wstring& file) {
    std::string bytes = readFile(file);
    bytes[bytes.size() / 2] ^= 0x01;
    writeFile(file, bytes);
}
void truncateFile(const std::wstring& file) { writeFile(file, readFile(file).substr(0, 1000)); }
void deleteFile(const std::wstring& file) { DeleteFileW(file.c_str()); }
void replaceByDirectory(const std::wstring& file) {
    DeleteFileW(file.c_str());
    CreateDirectoryW(file.c_str(), nullptr);
}
void flipAndMakeReadOnly(const std::wstring& file) {
    flipByte(file);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
}
void emptyFile(const std::wstring& file) { writeFile(file, ""); }

TEST(Reliability, DamagedCacheIsRepairedOrRefused) {
    App app = makeApp(4, 1 << 20);
    Damage damages[] = {
        {"a flipped byte", flipByte, REPAIRED},
        {"a truncated file", truncateFile, REPAIRED},
        {"an emptied file", emptyFile, REPAIRED},
        {"a deleted file", deleteFile, REPAIRED},
        {"a file replaced by a directory", replaceByDirectory, REFUSED},
        // Windows refuses to truncate a read-only file; Wine run as root
        // writes it. Either way no wrong file may be started from.
        {"a changed read-only file", flipAndMakeReadOnly, REPAIRED_OR_REFUSED},
    };
    for (const Damage& damage : damages) {
        for (const wchar_t* name : {L"main.exe", L"big1.bin", L"data\\d3\\f13.txt"}) {
            Cache cache;
            std::wstring launcher = cache.launcherFor(app, L"app");
            ASSERT_EQ(cache.start(launcher).exitCode, 0u);
            std::wstring file = cache.unpack + L"\\" + name;
            damage.apply(file);
            Outcome next = cache.start(launcher);
            std::string where = std::string(damage.what) + " at " + utf8(name);
            bool repaired = damage.ending == REPAIRED || (damage.ending == REPAIRED_OR_REFUSED && next.exitCode == 0);
            if (repaired) {
                EXPECT_EQ(next.exitCode, 0u) << where << ": " << next.err;
                EXPECT_EQ(cache.firstDifference(app), "") << where;
            } else {
                EXPECT_EQ(next.exitCode, 2u) << where;
                EXPECT_EQ(next.err, "Error, failed to open '" + utf8(file) + "' for writing.\n") << where;
                EXPECT_EQ(next.out, "") << where << ": the child must not run";
            }
        }
    }
}

TEST(Reliability, ChangedFileHeldOpenWithoutWriteSharingIsRefused) {
    App app = makeApp(5, 1 << 20);
    Cache cache;
    std::wstring launcher = cache.launcherFor(app, L"app");
    ASSERT_EQ(cache.start(launcher).exitCode, 0u);
    std::wstring file = cache.unpack + L"\\big2.bin";
    flipByte(file);
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Outcome blocked = cache.start(launcher);
    EXPECT_EQ(blocked.exitCode, 2u);
    EXPECT_EQ(blocked.err, "Error, failed to open '" + utf8(file) + "' for writing.\n");
    EXPECT_EQ(blocked.out, "");
    CloseHandle(held);
    EXPECT_EQ(cache.start(launcher).exitCode, 0u);  // released: repaired
    EXPECT_EQ(cache.firstDifference(app), "");
}

// Links planted in the cache: a pair of hard links, a link to a file outside
// at the main program's name, a link to a folder outside. With the entry
// index and without, the outside stays unchanged; the child runs on exactly
// the payload's bytes, or the start is refused with the open message and
// runs exactly once the folder link is gone.
TEST(Reliability, LinksInTheCacheAreNeverWrittenThrough) {
    std::vector<PackEntry> entries = {
        {u"main.exe", {}, probeBytes()}, {u"a.dll", {}, "A1"}, {u"b.dll", {}, "B1"}, {u"plugins\\p.dll", {}, "P1"}};
    testbytes::Indexed packed = testbytes::packWithIndex(entries);
    for (bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "with the entry index" : "without it");
        Cache cache;
        std::wstring launcher = cache.folder + L"\\app.exe";
        makeLauncher(launcher, packed.payload, withIndex ? std::optional<std::string>(packed.index) : std::nullopt);
        std::wstring outside = cache.folder + L"\\outside";
        CreateDirectoryW(outside.c_str(), nullptr);
        CreateDirectoryW((outside + L"\\dir").c_str(), nullptr);
        writeFile(outside + L"\\precious.txt", "precious");
        writeFile(outside + L"\\dir\\zz.dll", "stray");
        auto outsideUnchanged = [&] {
            return readFile(outside + L"\\precious.txt") == "precious" && readFile(outside + L"\\dir\\zz.dll") == "stray" &&
                   !exists(outside + L"\\dir\\p.dll");
        };
        auto startReading = [&](const wchar_t* name) {
            return run(launcher, quoteForCommandLine(launcher), cache.appData, {{L"QUORLIN_PROBE_READ", name}});
        };
        CreateDirectoryW(cache.unpack.c_str(), nullptr);
        writeFile(cache.unpack + L"\\a.dll", "old");
        ASSERT_TRUE(CreateHardLinkW((cache.unpack + L"\\b.dll").c_str(), (cache.unpack + L"\\a.dll").c_str(), nullptr));
        ASSERT_TRUE(makeUnixLink(outside + L"\\precious.txt", cache.unpack + L"\\main.exe"));

        Outcome first = startReading(L"a.dll");
        EXPECT_EQ(first.exitCode, 0u) << first.err;
        EXPECT_EQ(probeReport(first.out)["read"], "A1");
        EXPECT_EQ(readFile(cache.unpack + L"\\b.dll"), "B1");
        EXPECT_TRUE(outsideUnchanged());
        Outcome again = startReading(L"b.dll");  // warm: the files are intact
        EXPECT_EQ(probeReport(again.out)["read"], "B1");

        DeleteFileW((cache.unpack + L"\\plugins\\p.dll").c_str());
        RemoveDirectoryW((cache.unpack + L"\\plugins").c_str());
        ASSERT_TRUE(makeUnixLink(outside + L"\\dir", cache.unpack + L"\\plugins"));
        Outcome refused = startReading(L"a.dll");
        EXPECT_EQ(refused.exitCode, 2u);
        EXPECT_EQ(refused.err, "Error, failed to open '" + utf8(cache.unpack) + "\\plugins\\p.dll' for writing.\n");
        EXPECT_EQ(refused.out, "") << "the child must not run";
        EXPECT_TRUE(outsideUnchanged());

        ASSERT_TRUE(removeUnixLink(cache.unpack + L"\\plugins"));
        Outcome repaired = startReading(L"plugins\\p.dll");
        EXPECT_EQ(repaired.exitCode, 0u) << repaired.err;
        EXPECT_EQ(probeReport(repaired.out)["read"], "P1");
        EXPECT_TRUE(outsideUnchanged());
    }
}

// A main program whose whole path has 259, 260, 300 or 1,023 units: it starts
// (a long path by its short form), or the start is refused before anything
// is written, with the message that says why.
TEST(Reliability, MainProgramWithALongPathStartsOrIsRefusedFirst) {
    for (size_t units : {259, 260, 300, 1023}) {
        Cache cache;
        size_t room = units - cache.unpack.size() - 1;  // for the main program's name
        std::u16string name;
        while (room > 0) {
            size_t folder = room > 200 + 10 ? 200 : 0;  // folders of 200 units, then the file
            if (folder == 0) {
                name += std::u16string(room - 4, u'm') + u".exe";
                break;
            }
            name += std::u16string(folder, u'd') + u"\\";
            room -= folder + 1;
        }
        ASSERT_EQ(cache.unpack.size() + 1 + name.size(), units);
        std::vector<PackEntry> entries = {{name, {}, probeBytes()}, {u"data.txt", {}, "data"}};
        testbytes::Indexed packed = testbytes::packWithIndex(entries);
        std::wstring launcher = cache.folder + L"\\app.exe";
        makeLauncher(launcher, packed.payload, packed.index);
        std::wstring mainPath = cache.unpack + L"\\" + wideName(name);
        for (int start = 0; start < 2; start++) {  // the first start unpacks, the second finds it intact
            Outcome outcome = cache.start(launcher);
            if (outcome.exitCode == 0) {
                EXPECT_EQ(probeReport(outcome.out)["argc"], "1") << units;
                EXPECT_EQ(readFile(cache.unpack + L"\\data.txt"), "data") << units;
            } else {
                EXPECT_EQ(outcome.exitCode, 2u) << units;
                EXPECT_NE(outcome.err.find("is longer than the 259 units a program can be started from"), std::string::npos)
                    << units << ": " << outcome.err;
                EXPECT_FALSE(exists(mainPath)) << units;
                EXPECT_FALSE(exists(cache.unpack + L"\\data.txt")) << units;
            }
        }
    }
}

}  // namespace
