// The overlapped unpacking, whose files are written on several threads,
// against the serial one, on real files through the Linux seam with real
// threads: for every payload of the fuzz seed corpus and a table of damaged
// ones, over empty folders and over things in the way (folders, files,
// links), both leave the same files with the same bytes (no temporary file
// left) and end the same way (the same failure record, hence the same
// message and exit code, or the same abnormal end). Each run happens in a child process, so
// that an abort ends only that run and no state carries over between runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../../packer/pack/app_scan.h"
#include "../../payload/index_check.h"
#include "../../payload/overlapped_unpack.h"
#include "../../payload/payload_stream.h"
#include "../../payload/unpack.h"
#include "../../payload/unpack_plan.h"
#include "payload_bytes.h"

namespace fs = std::filesystem;
using testbytes::endMarker;
using testbytes::entry;

namespace {

UnpackContext unpacking;  // as the run sequence owns it

enum class Path { Serial, Overlapped };

// How a run ended, and what it left.
struct Outcome {
    std::string ending;  // "done", "failed <result> <error> <path>" or "signal N" / "exit N"
    std::map<std::string, std::string> tree;  // relative path -> content, or "<dir>"
    bool operator==(const Outcome&) const = default;
};

std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(item.path(), root).string();
        if (item.is_symlink()) {
            tree[name] = "<link to " + fs::read_symlink(item.path()).string() + ">";
        } else if (item.is_directory()) {
            tree[name] = "<dir>";
        } else {
            std::ifstream in(item.path(), std::ios::binary);
            tree[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (fs::hard_link_count(item.path()) > 1) tree[name] += " <hard link>";
        }
    }
    return tree;
}

class Differential : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorlin-overlap-XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("HOME", root_.c_str(), 1);  // the profile folder seeds the directory cache
    }
    void TearDown() override { fs::remove_all(root_); }

    // Unpacks `body` (the resource after its header) into a fresh folder,
    // prepared by `prepare`, in a child process.
    Outcome run(const std::string& body, Path path, const std::function<void(const fs::path&)>& prepare) {
        fs::path folder = root_ / (path == Path::Serial ? "serial" : "overlapped");
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (prepare) prepare(folder);
        int channel[2];
        if (pipe(channel) != 0) abort();
        pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            struct rlimit noCore = {0, 0};  // an abort is expected of some payloads: no core dump
            setrlimit(RLIMIT_CORE, &noCore);
            if (fileSizeLimit_ > 0) {  // a write past it fails, as on a full disk
                struct rlimit limit = {fileSizeLimit_, fileSizeLimit_};
                setrlimit(RLIMIT_FSIZE, &limit);
                signal(SIGXFSZ, SIG_IGN);
            }
            std::u16string wide = quorlin::toUtf16(folder.string());
            if (!copyBounded(unpacking.directory, wide.c_str(), WIDE_PATH_CAPACITY)) _exit(3);
            UnpackFailure failure = {UNPACK_DONE, 0, nullptr};
            bool done = openPayloadStream(&unpacking.stream, (const uint8_t*)body.data(), body.size());
            if (done) done = path == Path::Serial ? unpackPayload(&unpacking, &failure) : unpackOverlapped(&unpacking, &failure, nullptr);
            std::string report = done ? "done" : "failed " + std::to_string(failure.result) + " " +
                                                     std::to_string(failure.systemError) + " " +
                                                     (failure.path ? quorlin::toUtf8(failure.path) : "-");
            report += " child=" + quorlin::toUtf8(unpacking.childProgram);
            if (write(channel[1], report.data(), report.size()) < 0) _exit(3);
            _exit(0);
        }
        close(channel[1]);
        std::string report;
        char buffer[4096];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, (size_t)got);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) report = "signal " + std::to_string(WTERMSIG(status));
        else if (WEXITSTATUS(status) != 0) report = "exit " + std::to_string(WEXITSTATUS(status));
        // The folders' own names differ; the reports name paths inside them.
        for (size_t at; (at = report.find(folder.string())) != std::string::npos;) report.replace(at, folder.string().size(), "<folder>");
        return {report, treeOf(folder)};
    }

    void expectSame(const std::string& what, const std::string& body,
                    const std::function<void(const fs::path&)>& prepare = nullptr) {
        Outcome serial = run(body, Path::Serial, prepare);
        Outcome overlapped = run(body, Path::Overlapped, prepare);
        EXPECT_EQ(serial.ending, overlapped.ending) << what;
        EXPECT_TRUE(serial.tree == overlapped.tree) << what << ": the trees differ (" << serial.tree.size() << " and "
                                                    << overlapped.tree.size() << " items)";
    }

    fs::path root_;
    rlim_t fileSizeLimit_ = 0;
};

TEST_F(Differential, EverySeedOfTheFuzzCorpus) {
    int seeds = 0;
    for (const auto& item : fs::directory_iterator(QUORLIN_SEED_CORPUS)) {
        std::ifstream in(item.path(), std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expectSame(item.path().filename().string(), body);
        seeds++;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << QUORLIN_SEED_CORPUS;
}

// A payload whose entries span data chunks and ring slots: a cut or a
// damaged byte anywhere meets the decoder at a different step.
const std::string BIG = testbytes::noise(3 * RING_SLOT_SIZE / 2, 11);
const std::string STREAM = entry(u"main.exe", "MZ main") + entry(u"lib\\a.dll", testbytes::noise(70000, 5)) +
                           entry(u"empty", "") + entry(u"data\\big.bin", BIG) + entry(u"data\\z.txt", "zz") +
                           endMarker();

std::string bodyOf(const std::string& stream) { return testbytes::resourceFor(stream).substr(3); }

TEST_F(Differential, StreamsCutAtEveryBoundary) {
    // Where each part of each entry begins in the decoded stream.
    std::vector<size_t> cuts;
    size_t at = 0;
    for (const auto& [name, size] : std::vector<std::pair<size_t, size_t>>{{8, 7}, {9, 70000}, {5, 0}, {12, BIG.size()}, {10, 2}}) {
        cuts.insert(cuts.end(), {at, at + 1, at + 2 * name, at + 2 * name + 2, at + 2 * name + 9});
        size_t data = at + 2 * name + 2 + 12;
        cuts.insert(cuts.end(), {data, data + 1, data + size / 2});
        for (size_t chunk = 32768; chunk < size; chunk += 32768) cuts.insert(cuts.end(), {data + chunk - 1, data + chunk});
        at = data + size;
    }
    cuts.push_back(STREAM.size() - 1);
    for (size_t cut : cuts) {
        if (cut >= STREAM.size()) continue;
        expectSame("stream cut at " + std::to_string(cut), bodyOf(STREAM.substr(0, cut)));
    }
    // The compressed frame cut short: the decoder fails partway through.
    std::string body = bodyOf(STREAM);
    for (size_t cut : {size_t(0), size_t(5), body.size() / 4, body.size() / 2, body.size() - 20, body.size() - 13}) {
        expectSame("frame cut at " + std::to_string(cut), body.substr(0, cut));
    }
}

TEST_F(Differential, DamagedPayloads) {
    std::string body = bodyOf(STREAM);
    for (size_t at : {size_t(4), size_t(12), body.size() / 3, body.size() / 2, body.size() - 14}) {
        std::string flipped = body;
        flipped[at] ^= 0x20;
        expectSame("byte " + std::to_string(at) + " flipped", flipped);
    }
    std::string refusedInTheMiddle = entry(u"main.exe", "MZ") + entry(u"lib\\a.dll", testbytes::noise(50000, 2)) +
                                     entry(u"lib\\..\\..\\evil", "x") + entry(u"after", "y") + endMarker();
    expectSame("a refused name in the middle", bodyOf(refusedInTheMiddle));
    expectSame("a device name in the middle",
               bodyOf(entry(u"main.exe", "MZ") + entry(u"sub\\nul.txt", "x") + entry(u"after", "y") + endMarker()));
}

TEST_F(Differential, FilesAlreadyThere) {
    std::string body = bodyOf(STREAM);
    expectSame("a directory where a file belongs", body,
               [](const fs::path& folder) { fs::create_directories(folder / "data/big.bin"); });
    expectSame("a file where a directory belongs", body,
               [](const fs::path& folder) { std::ofstream(folder / "data") << "file"; });
    expectSame("some files intact, one changed", body, [&](const fs::path& folder) {
        fs::create_directories(folder / "lib");
        std::ofstream(folder / "main.exe") << "MZ main";
        std::ofstream(folder / "lib/a.dll") << "changed";
    });
}

// Many entries, so that files wait in flight for the ones before them: a
// failure at any place must leave exactly the serial unpacking's files, and
// the temporary files of every entry after it gone.
std::string manyEntries(size_t count, const std::u16string& odd = u"", size_t oddAt = 0) {
    std::string stream = entry(u"main.exe", "MZ main");
    for (size_t i = 1; i < count; i++) {
        if (i == oddAt) {
            stream += entry(odd, "odd");
            continue;
        }
        std::string digits = std::to_string(i);
        std::u16string name = u"d" + quorlin::toUtf16(std::to_string(i % 7)) + u"\\f" + quorlin::toUtf16(digits);
        stream += entry(name, i % 50 == 0 ? testbytes::noise(200000 + i, (uint32_t)i) : "file " + digits);
    }
    return stream + endMarker();
}

TEST_F(Differential, ManyFilesInFlight) {
    const std::string stream = manyEntries(400);
    std::string body = bodyOf(stream);
    expectSame("400 entries", body);
    for (size_t cut : {stream.size() / 5, stream.size() / 2, stream.size() - 3}) {
        expectSame("400 entries cut at " + std::to_string(cut), bodyOf(stream.substr(0, cut)));
    }
    expectSame("a refused name after 300 entries", bodyOf(manyEntries(400, u"d1\\..\\..\\evil", 300)));
    expectSame("a device name after 150 entries", bodyOf(manyEntries(400, u"d2\\aux", 150)));
    auto folderAt = [](const char* name) {
        return [name](const fs::path& folder) { fs::create_directories(folder / name); };
    };
    expectSame("a folder in the way of entry 5", body, folderAt("d5/f5"));
    expectSame("a folder in the way of entry 333", body, folderAt("d4/f333"));
    expectSame("a file where the folder of entries 3, 10, ... belongs", body,
               [](const fs::path& folder) { std::ofstream(folder / "d3") << "file"; });
    expectSame("old versions of some files", body, [](const fs::path& folder) {
        fs::create_directories(folder / "d1");
        std::ofstream(folder / "d1/f1") << "file 1";  // intact
        std::ofstream(folder / "d1/f8") << "old";
        std::ofstream(folder / "main.exe") << "old main";
    });
}

TEST_F(Differential, LinksInTheWay) {
    fs::path outside = root_ / "outside";
    fs::create_directories(outside / "dir");
    std::ofstream(outside / "precious.txt") << "precious";
    const std::string stream = manyEntries(200);
    std::string body = bodyOf(stream);
    expectSame("a link to a file outside at entry 9's name", body, [&](const fs::path& folder) {
        fs::create_directories(folder / "d2");
        fs::create_symlink(outside / "precious.txt", folder / "d2/f9");
    });
    expectSame("a link to a folder outside on the way to entries 4, 11, ...", body, [&](const fs::path& folder) {
        fs::create_directory_symlink(outside / "dir", folder / "d4");
    });
    expectSame("hard links of one file at two entries' names", body, [&](const fs::path& folder) {
        fs::create_directories(folder / "d1");
        std::ofstream(folder / "d1/f1") << "file 1";
        fs::create_hard_link(folder / "d1/f1", folder / "d1/f8");
    });
    expectSame("the same links, the payload cut short", bodyOf(stream.substr(0, stream.size() / 2)), [&](const fs::path& folder) {
        fs::create_directories(folder / "d2");
        fs::create_symlink(outside / "precious.txt", folder / "d2/f100");
    });
    EXPECT_EQ(treeOf(outside), (std::map<std::string, std::string>{{"dir", "<dir>"}, {"precious.txt", "precious"}}));
}

// A write that fails (a file larger than the process may write, as a full
// disk fails it) is found on a writer thread after later files were begun:
// the failure is the serial unpacking's, the part written stays, and the
// files and folders of the entries after it are gone again.
TEST_F(Differential, AWriteFailsWhileLaterFilesAreWritten) {
    const std::string many = manyEntries(400);
    for (rlim_t limit : {rlim_t(60000), rlim_t(150000), rlim_t(1u << 20)}) {
        fileSizeLimit_ = limit;
        expectSame("files limited to " + std::to_string(limit) + " bytes", bodyOf(STREAM));
        expectSame("400 entries, files limited to " + std::to_string(limit) + " bytes", bodyOf(many));
        expectSame("files limited to " + std::to_string(limit) + " bytes, old versions in the way", bodyOf(many),
                   [](const fs::path& folder) {
                       fs::create_directories(folder / "d1");
                       std::ofstream(folder / "d1/f50") << "old";
                       std::ofstream(folder / "d1/f57") << "old";
                   });
    }
    fileSizeLimit_ = 0;
}

}  // namespace
