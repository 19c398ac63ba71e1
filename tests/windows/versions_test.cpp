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
#include "test_paths.h"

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
// With damaged, bytes in the middle of the frame are changed after the index
// was made: the index stays bound, and decoding fails part way.
Packed pack(const std::wstring& exe, const Tree& tree, const std::u16string& name, const std::u16string& pathTemplate,
            uint32_t keep, const std::wstring& appData, bool damaged = false,
            const std::vector<std::u16string>& fixedArguments = {}) {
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
    content.fixedArguments = fixedArguments;
    if (damaged) {
        for (size_t at = content.payload.size() / 2; at < content.payload.size() / 2 + 16; at++) content.payload[at] ^= 0x5A;
    }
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
    void join() {
        if (thread.joinable()) thread.join();
    }
    // A failed expectation must not leave the thread running: the test
    // program would end at once.
    ~WaitingStart() {
        release();
        join();
    }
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
                const Tree* tree = nullptr, const std::u16string& pathTemplate = u"{CACHE_DIR}\\Quorlin\\VerApp\\{BUILD_ID}",
                bool damaged = false, const std::vector<std::u16string>& fixedArguments = {}) {
        std::wstring exe = folder + L"\\" + std::wstring(name.begin(), name.end()) + L"-v" + std::to_wstring(number) +
                           L"-keep" + std::to_wstring(keep) + (damaged ? L"-damaged" : L"") + L".exe";
        return pack(exe, tree ? *tree : version(number), name, pathTemplate, keep, appData, damaged, fixedArguments);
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
    EXPECT_TRUE(exists(heldOpen.folder + L"\\.quorlin-record")) << "kept while a file it names is open";
    EXPECT_TRUE(exists(heldOpen.folder + L"\\c.dll")) << "kept whole while a file of it is open";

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
Tree largeVersion(int number, int files = 300) {
    Tree tree = {{u"main.exe", {}, probeBytes()}};
    for (int i = 0; i < files; i++) {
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

// Every file of the tree stands in its folder with its bytes.
void expectFilesStand(const Packed& packed, const std::string& when) {
    for (const PackEntry& entry : packed.tree) {
        std::wstring path = packed.folder + L"\\" + std::wstring(entry.name.begin(), entry.name.end());
        EXPECT_EQ(readFile(path), *entry.data) << when << ": " << utf8(path);
    }
}

HANDLE openToWait(DWORD processId) { return OpenProcess(SYNCHRONIZE, FALSE, processId); }

int64_t lastWriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (int64_t)(((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime);
}

// A helper the application starts (detached, inheriting no handle, so not
// the launcher's mark) outlives its launcher by 12 s: two updates leave
// every file of its build alone, and the next start after it ended removes it.
TEST(Versions, AHelperThatOutlivesItsLauncherKeepsEveryFile) {
    Fixture f;
    Packed v1 = f.make(1), v2 = f.make(2), v3 = f.make(3);
    std::map<std::wstring, std::wstring> environment = LIST;
    environment[L"QUORLIN_PROBE_HELPER"] = L"12000";
    Outcome first = start(v1, f.appData, environment);
    expectRunsWithItsTree(first, v1, "v1, starting its helper");
    HANDLE helper = openToWait((DWORD)std::stoul(probeReport(first.out)["helper"]));
    ASSERT_NE(helper, nullptr);
    for (const Packed* update : {&v2, &v3}) expectRunsWithItsTree(start(*update, f.appData), *update, "an update");
    EXPECT_EQ(WaitForSingleObject(helper, 0), (DWORD)WAIT_TIMEOUT) << "the helper outlived both updates";
    expectFilesStand(v1, "while v1's helper runs");
    EXPECT_EQ(WaitForSingleObject(helper, 60000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(helper);
    expectRunsWithItsTree(start(v3, f.appData), v3, "once the helper ended");
    for (int i = 0; i < 100 && exists(v1.folder); i++) Sleep(50);
    EXPECT_FALSE(exists(v1.folder)) << "removed once nothing runs from it";
}

// A helper whose program lies outside the build, started detached and
// inheriting no handle (so no mark), keeps the whole build through two
// updates while it has lib\plug.dll of it loaded, or its current directory
// in it; the start after it ended removes the build.
TEST(Versions, AHelperUsingTheBuildFromOutsideKeepsEveryFile) {
    const struct {
        const wchar_t* variable;
        const wchar_t* value;
        const char* what;
    } cases[] = {{L"QUORLIN_PROBE_HELPER_LOAD", L"lib\\plug.dll", "a DLL of it loaded"},
                 {L"QUORLIN_PROBE_HELPER_IN", L"lib", "its current directory in it"}};
    for (const auto& c : cases) {
        Fixture f;
        Tree first = version(1);
        first.push_back({u"lib\\plug.dll", {}, readFile(QUORLIN_TEST_PLUG)});
        Packed v1 = f.make(1, 2, u"VerApp", &first), v2 = f.make(2), v3 = f.make(3);
        std::map<std::wstring, std::wstring> environment = LIST;
        environment[L"QUORLIN_PROBE_HELPER"] = L"0";
        environment[L"QUORLIN_PROBE_HELPER_FROM"] = QUORLIN_TEST_PROBE;
        environment[L"QUORLIN_PROBE_HELPER_READY"] = f.folder + L"\\helper-ready";
        environment[L"QUORLIN_PROBE_HELPER_UNTIL"] = f.folder + L"\\helper-release";
        environment[c.variable] = c.value;
        Outcome started = start(v1, f.appData, environment);
        expectRunsWithItsTree(started, v1, c.what);
        HANDLE helper = openToWait((DWORD)std::stoul("0" + probeReport(started.out)["helper"]));
        ASSERT_NE(helper, nullptr) << c.what;
        for (int i = 0; i < 500 && !exists(f.folder + L"\\helper-ready"); i++) Sleep(20);
        ASSERT_TRUE(exists(f.folder + L"\\helper-ready")) << c.what;
        for (const Packed* update : {&v2, &v3}) expectRunsWithItsTree(start(*update, f.appData), *update, c.what);
        expectFilesStand(v1, c.what);
        writeFile(f.folder + L"\\helper-release", "");
        EXPECT_EQ(WaitForSingleObject(helper, 60000), (DWORD)WAIT_OBJECT_0) << c.what;
        CloseHandle(helper);
        expectRunsWithItsTree(start(v3, f.appData), v3, c.what);
        for (int i = 0; i < 100 && exists(v1.folder); i++) Sleep(50);
        EXPECT_FALSE(exists(v1.folder)) << c.what << ": removed once the helper ended";
    }
}

// The child of a launcher that was killed runs on with the mark it
// inherited: updates leave its files alone.
TEST(Versions, AChildWhoseLauncherWasKilledKeepsEveryFile) {
    Fixture f;
    Packed v1 = f.make(1), v2 = f.make(2), v3 = f.make(3);
    WaitingStart running(v1, f.appData, f.folder);
    auto [child, launcher] = running.started();
    HANDLE childProcess = openToWait(child);
    ASSERT_NE(childProcess, nullptr);
    terminate(launcher);
    for (const Packed* update : {&v2, &v3}) expectRunsWithItsTree(start(*update, f.appData), *update, "an update");
    expectFilesStand(v1, "while the orphaned child runs");
    running.release();
    EXPECT_EQ(WaitForSingleObject(childProcess, 60000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(childProcess);
    running.join();
    expectRunsWithItsTree(start(v3, f.appData), v3, "once the child ended");
    EXPECT_FALSE(exists(v1.folder + L"\\c.dll"));
}

// A start of a build whose removal is under way waits for it to give way,
// then runs with every file and holds its mark: a removal that follows
// leaves it alone.
TEST(Versions, AStartDuringARemovalOfItsBuildRunsWithItsFilesAndMark) {
    Fixture f;
    Tree one = largeVersion(1, 3000), two = largeVersion(2, 3000);
    Packed v1 = f.make(1, 1, u"VerApp", &one), v2 = f.make(2, 1, u"VerApp", &two);
    expectRunsWithItsTree(start(v1, f.appData), v1, "v1 first");
    // The removal deletes in payload order; the last file is still there
    // when it gives way, and so is never written again.
    const PackEntry& last = v1.tree.back();
    std::wstring lastPath = v1.folder + L"\\" + std::wstring(last.name.begin(), last.name.end());
    int64_t written = lastWriteTime(lastPath);
    WaitingStart updating(v2, f.appData, f.folder);
    updating.started();  // its launcher now removes v1
    Sleep(30);
    WaitingStart again(v1, f.appData, f.folder);
    again.started();
    expectFilesStand(v1, "v1 started during the removal, while its child runs");
    EXPECT_EQ(lastWriteTime(lastPath), written) << "the removal gave way before its end";
    updating.release();
    updating.join();
    expectRunsWithItsTree(updating.outcome, v2, "v2, whose removal gave way");
    expectRunsWithItsTree(start(v2, f.appData), v2, "v2 again, while v1 runs");
    expectFilesStand(v1, "v1 still running");
    again.release();
    again.join();
    expectRunsWithItsTree(again.outcome, v1, "v1, started during the removal");
}

// Temporary files of starts killed while they rewrote a file are the
// launcher's own: the next start that writes removes them, and so does a
// removal of their folder (the names of earlier launchers too).
TEST(Versions, TemporaryFilesOfKilledStartsAreRemoved) {
    Fixture f;
    Packed v1 = f.make(1), v2 = f.make(2), v3 = f.make(3);
    expectRunsWithItsTree(start(v1, f.appData), v1, "v1 first");
    const wchar_t* leftovers[] = {L".quorlin-000004d2-00000000.tmp", L"~quorlin-000004d2-00000001.tmp"};
    for (const wchar_t* name : leftovers) writeFile(v1.folder + L"\\" + name, std::string(1 << 20, 'x'));
    writeFile(v1.folder + L"\\c.dll", "damaged");
    expectRunsWithItsTree(start(v1, f.appData), v1, "v1 repaired");
    for (const wchar_t* name : leftovers) EXPECT_FALSE(exists(v1.folder + L"\\" + name)) << utf8(name);

    for (const wchar_t* name : leftovers) writeFile(v1.folder + L"\\" + name, "left again");
    for (const Packed* update : {&v2, &v3}) expectRunsWithItsTree(start(*update, f.appData), *update, "an update");
    EXPECT_FALSE(exists(v1.folder)) << "removed whole";
}

// A first start of a damaged download fails part way: it removes what it
// wrote, whatever the number of folders, and an intact copy then runs.
TEST(Versions, AFailedFirstStartLeavesNothing) {
    Fixture f;
    Tree tree = largeVersion(1, 600);
    for (int i = 0; i < 600; i++) tree.push_back({u"many\\f" + quorlin::toUtf16(std::to_string(i)) + u"\\x.txt", {}, "x"});
    Packed damaged = f.make(1, 2, u"VerApp", &tree, u"{CACHE_DIR}\\Quorlin\\VerApp\\{BUILD_ID}", true);
    Outcome failed = start(damaged, f.appData);
    EXPECT_EQ(failed.exitCode, 2u);
    EXPECT_EQ(failed.out, "Error, couldn't decode attached data.\n");
    EXPECT_FALSE(exists(damaged.folder)) << "the folder it made";
    Packed intact = f.make(1, 2, u"VerApp", &tree);
    ASSERT_EQ(intact.folder, damaged.folder);
    expectRunsWithItsTree(start(intact, f.appData), intact, "an intact copy");
}

// Fixed arguments and the user's that cannot fit on one command line end the
// start with a message before anything is written.
TEST(Versions, ACommandLineThatCannotFitFailsBeforeWriting) {
    Fixture f;
    Packed packed = f.make(1, 2, u"VerApp", nullptr, u"{CACHE_DIR}\\Quorlin\\VerApp\\{BUILD_ID}", false,
                           {std::u16string(8000, u'f')});
    std::wstring line = quoteForCommandLine(packed.exe) + L" " + std::wstring(25000, L'u');
    Outcome outcome = run(packed.exe, line, f.appData);
    EXPECT_EQ(outcome.exitCode, 2u);
    EXPECT_NE(outcome.err.find("Error, couldn't launch child: its command line would take"), std::string::npos)
        << outcome.err;
    EXPECT_FALSE(exists(packed.folder));
    line = quoteForCommandLine(packed.exe) + L" " + std::wstring(20000, L'u');
    Outcome fits = run(packed.exe, line, f.appData);
    EXPECT_EQ(fits.exitCode, 0u) << fits.err;
    EXPECT_EQ(probeReport(fits.out)["arg2"], std::string(20000, 'u'));
}

}  // namespace
