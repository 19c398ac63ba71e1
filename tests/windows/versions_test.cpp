// Versions of one application side by side, under Wine: each build unpacks
// into its own folder, a running version never sees another's files, old
// folders are removed while nothing uses them, and a removal killed at any
// moment leaves every version able to start with exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "../../packer/pack/build_identity.h"
#include "../../packer/pack/launcher_image.h"
#include "../../packer/pack/payload_reader.h"
#include "harness.h"

using namespace harness;
using quorlin::PackEntry;

namespace {

typedef std::vector<PackEntry> Tree;

// The files of v1, v2, v3: v2 drops a plugin, turns the folder data into a
// file and changes a DLL; v3 changes that DLL again.
Tree version(int number) {
    std::string tag = "v" + std::to_string(number);
    Tree tree = {{u"main.exe", {}, probeBytes()},
                 {u"plugins\\b.dll", {}, "plugin b"},
                 {u"c.dll", {}, "c of " + tag}};
    if (number == 1) {
        tree.push_back({u"plugins\\a.dll", {}, "plugin a"});
        tree.push_back({u"data\\x.txt", {}, "x of v1"});
    } else {
        tree.push_back({u"data", {}, "data is a file in " + tag});
    }
    return tree;
}

struct Packed {
    std::wstring exe, folder;  // the executable, and the folder it unpacks into
    Tree tree;
};

// As quorlin-pack build makes it, for the template and the versions to keep.
Packed pack(const std::wstring& exe, const Tree& tree, const std::u16string& name, const std::u16string& pathTemplate,
            uint32_t keep, const std::wstring& appData) {
    static std::string stub = readFile(launcherStub());
    quorlin::PackOptions options;
    options.level = 3;
    options.contentChecksum = true;
    std::vector<quorlin::EntryInfo> written;
    quorlin::LauncherContent content;
    content.payload = quorlin::writePayload(tree, options, &written);
    content.entryIndex = quorlin::encodeEntryIndex(content.payload, written);
    uint64_t identity = quorlin::buildIdentity(content.payload);
    content.unpackTemplate = quorlin::replacePackingVariables(pathTemplate, identity, std::nullopt);
    content.application = quorlin::applicationResource(name, identity, quorlin::endsWithBuildId(pathTemplate) ? keep : 0);
    writeFile(exe, quorlin::buildLauncherImage(stub, content).bytes);
    std::u16string folder = *content.unpackTemplate;
    folder.replace(0, 11, std::u16string(appData.begin(), appData.end()));  // {CACHE_DIR}
    return {exe, std::wstring(folder.begin(), folder.end()), tree};
}

uint64_t fnv1a64(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// What the probe reports of a tree: "NAME HASH" for every file.
std::set<std::string> expectedListing(const Tree& tree) {
    std::set<std::string> lines;
    for (const PackEntry& entry : tree) {
        std::string hash = quorlin::buildIdentityText(fnv1a64(*entry.data));
        lines.insert(quorlin::toUtf8(entry.name) + " " + hash);
    }
    return lines;
}

std::set<std::string> listing(const std::string& out) {
    std::set<std::string> lines;
    size_t start = 0;
    while ((start = out.find("file=", start)) != std::string::npos) {
        size_t end = out.find('\n', start);
        lines.insert(out.substr(start + 5, end - start - 5));
        start = end;
    }
    return lines;
}

const std::map<std::wstring, std::wstring> LIST = {{L"QUORLIN_PROBE_LIST", L"1"}};

void expectRunsWithItsTree(const Outcome& outcome, const Packed& packed, const std::string& when) {
    EXPECT_EQ(outcome.exitCode, 0u) << when << ": " << outcome.err;
    EXPECT_EQ(listing(outcome.out), expectedListing(packed.tree)) << when;
}

Outcome start(const Packed& packed, const std::wstring& appData,
              const std::map<std::wstring, std::wstring>& environment = LIST) {
    return run(packed.exe, quoteForCommandLine(packed.exe), appData, environment);
}

// A start whose child waits until released: runs on a thread until joined.
// started() waits for the child and gives its process id and its launcher's.
struct WaitingStart {
    std::wstring startedFile, releaseFile;
    Outcome outcome;
    std::thread thread;
    WaitingStart(const Packed& packed, const std::wstring& appData, const std::wstring& folder) {
        static int counter = 0;
        startedFile = folder + L"\\started-" + std::to_wstring(++counter);
        releaseFile = folder + L"\\release-" + std::to_wstring(counter);
        std::map<std::wstring, std::wstring> environment = LIST;
        environment[L"QUORLIN_PROBE_STARTED_FILE"] = startedFile;
        environment[L"QUORLIN_PROBE_WAIT_FILE"] = releaseFile;
        thread = std::thread([=, this] { outcome = start(packed, appData, environment); });
    }
    void release() { writeFile(releaseFile, ""); }
    std::pair<DWORD, DWORD> started() {
        for (int i = 0; i < 3000 && readFile(startedFile).find(' ') == std::string::npos; i++) Sleep(10);
        std::string ids = readFile(startedFile);
        return {(DWORD)std::stoul(ids), (DWORD)std::stoul(ids.substr(ids.find(' ') + 1))};
    }
    void join() { thread.join(); }
};

void terminate(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return;
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

struct Fixture {
    std::wstring folder = freshFolder(L"versions");
    std::wstring appData = folder + L"\\appdata";
    Fixture() { CreateDirectoryW(appData.c_str(), nullptr); }
    Packed make(int number, uint32_t keep = 2, const std::u16string& name = u"VerApp",
                const Tree* tree = nullptr, const std::u16string& pathTemplate = u"{CACHE_DIR}\\Quorlin\\VerApp\\{BUILD_ID}") {
        std::wstring exe = folder + L"\\" + std::wstring(name.begin(), name.end()) + L"-v" + std::to_wstring(number) +
                           L"-keep" + std::to_wstring(keep) + L".exe";
        return pack(exe, tree ? *tree : version(number), name, pathTemplate, keep, appData);
    }
};

TEST(Versions, AnUpdateStartsBesideTheRunningVersionWithOnlyItsOwnFiles) {
    Fixture f;
    Packed v1 = f.make(1), v2 = f.make(2), v3 = f.make(3);
    EXPECT_NE(v1.folder, v2.folder);

    WaitingStart running(v1, f.appData, f.folder);
    running.started();
    expectRunsWithItsTree(start(v2, f.appData), v2, "v2 while v1 runs");
    running.release();
    running.join();
    expectRunsWithItsTree(running.outcome, v1, "v1, after v2 started beside it");

    // In turn, with the default of two versions kept.
    Fixture g;
    v1 = g.make(1), v2 = g.make(2), v3 = g.make(3);
    for (const Packed* packed : {&v1, &v2, &v3}) expectRunsWithItsTree(start(*packed, g.appData), *packed, "in turn");
    EXPECT_FALSE(exists(v1.folder)) << "v1's folder after v3 started";
    EXPECT_TRUE(exists(v2.folder + L"\\.quorlin-record"));
    EXPECT_TRUE(exists(v3.folder + L"\\main.exe"));
    expectRunsWithItsTree(start(v1, g.appData), v1, "v1 started again");
    EXPECT_TRUE(exists(v3.folder + L"\\main.exe"));
}

TEST(Versions, RemovalRefusesWhatItMust) {
    Fixture f;
    // Only the newest removes anything (the others keep every version), and
    // it keeps only itself: each sibling stays only for its own reason.
    Packed inUse = f.make(1, 0), unrecorded = f.make(2, 0), appWrote = f.make(3, 0), heldOpen = f.make(4, 0);
    Tree otherTree = version(1);
    otherTree[2].data = "another application's c";
    Packed other = f.make(5, 0, u"Other", &otherTree, u"{CACHE_DIR}\\Quorlin\\VerApp\\{BUILD_ID}");
    Tree newestTree = version(3);
    newestTree[2].data = "newest";
    Packed newest = f.make(6, 1, u"VerApp", &newestTree);

    for (const Packed* packed : {&unrecorded, &appWrote, &heldOpen, &other}) start(*packed, f.appData);
    DeleteFileW((unrecorded.folder + L"\\.quorlin-record").c_str());
    writeFile(appWrote.folder + L"\\plugins\\settings.ini", "the application's own");
    HANDLE held = CreateFileW((heldOpen.folder + L"\\plugins\\b.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    WaitingStart running(inUse, f.appData, f.folder);
    running.started();

    expectRunsWithItsTree(start(newest, f.appData), newest, "the newest");
    EXPECT_TRUE(exists(inUse.folder + L"\\c.dll")) << "in use: its launcher waits on its child";
    EXPECT_TRUE(exists(unrecorded.folder + L"\\c.dll")) << "without a record";
    EXPECT_TRUE(exists(other.folder + L"\\c.dll")) << "another application's";
    EXPECT_EQ(readFile(appWrote.folder + L"\\plugins\\settings.ini"), "the application's own");
    EXPECT_FALSE(exists(appWrote.folder + L"\\c.dll"));
    EXPECT_FALSE(exists(appWrote.folder + L"\\.quorlin-record"));
    EXPECT_TRUE(exists(heldOpen.folder + L"\\plugins\\b.dll")) << "held open";
    EXPECT_TRUE(exists(heldOpen.folder + L"\\.quorlin-record")) << "kept while a file it names stays";
    EXPECT_FALSE(exists(heldOpen.folder + L"\\c.dll"));

    running.release();
    running.join();
    expectRunsWithItsTree(running.outcome, inUse, "the version in use");
    CloseHandle(held);
    expectRunsWithItsTree(start(newest, f.appData), newest, "the newest again");
    EXPECT_FALSE(exists(heldOpen.folder)) << "finished once the file was closed";
    EXPECT_FALSE(exists(inUse.folder)) << "removed once no longer in use";
    EXPECT_TRUE(exists(unrecorded.folder + L"\\c.dll"));
}

// Enough files that a removal takes a while to kill it in.
Tree largeVersion(int number) {
    Tree tree = {{u"main.exe", {}, probeBytes()}};
    for (int i = 0; i < 300; i++) {
        tree.push_back({u"lib\\d" + quorlin::toUtf16(std::to_string(i % 7)) + u"\\f" +
                            quorlin::toUtf16(std::to_string(i)) + u".txt",
                        {}, "file " + std::to_string(i) + " of v" + std::to_string(number)});
    }
    return tree;
}

TEST(Versions, LauncherKilledWhileItRemovesAFolder) {
    Fixture f;
    Tree one = largeVersion(1), two = largeVersion(2);
    Packed v1 = f.make(1, 1, u"VerApp", &one), v2 = f.make(2, 1, u"VerApp", &two);
    std::mt19937 random(16);
    for (int round = 0; round < 6; round++) {
        // Alternately, one version removes the other's folder and is killed.
        const Packed& old = round % 2 == 0 ? v1 : v2;
        const Packed& updated = round % 2 == 0 ? v2 : v1;
        std::string when = "round " + std::to_string(round);
        expectRunsWithItsTree(start(old, f.appData), old, when + ", the old version");
        WaitingStart killed(updated, f.appData, f.folder);
        auto [child, launcher] = killed.started();
        DWORD delay = std::uniform_int_distribution<DWORD>(0, 250)(random);
        Sleep(delay);
        terminate(launcher);
        terminate(child);
        killed.join();
        // The record stays while any file it names does.
        size_t left = 0;
        for (const PackEntry& entry : old.tree) {
            left += exists(old.folder + L"\\" + std::wstring(entry.name.begin(), entry.name.end()));
        }
        bool anyLeft = left > 0;
        printf("%s: killed %lu ms after its child started, %zu of %zu files of the old version left\n", when.c_str(),
               (unsigned long)delay, left, old.tree.size());
        if (anyLeft) {
            EXPECT_TRUE(exists(old.folder + L"\\.quorlin-record")) << when << ", killed after " << delay << " ms";
        }
        // A removal goes on for a short while once the child has ended (this
        // child ends at once), so on a loaded machine it may take several starts.
        int starts = 0;
        while (starts < 20 && (starts == 0 || exists(old.folder))) {
            expectRunsWithItsTree(start(updated, f.appData), updated, when + ", after the kill");
            starts++;
        }
        printf("%s: %d starts after the kill\n", when.c_str(), starts);
        EXPECT_FALSE(exists(old.folder)) << when << ": the half-removed folder is finished";
    }
}

}  // namespace
