// The unpacking against a real file system, through the Linux seam: a folder
// packed by the writer comes back byte for byte below a fresh directory, and
// a second run writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../../packer/app_scan.h"
#include "../../payload/payload_stream.h"
#include "../../payload/unpack.h"
#include "payload_bytes.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void unpackResource(const std::string& resource, const fs::path& directory) {
    std::u16string wide = quorlin::toUtf16(directory.string());
    copyBounded(unpackDirectory, wide.c_str(), WIDE_PATH_CAPACITY);
    childProgramPath[0] = 0;
    ASSERT_TRUE(openPayloadStream((const uint8_t*)resource.data() + 3, resource.size() - 3));
    UnpackFailure failure;
    EXPECT_TRUE(unpackPayload(&failure));
    closePayloadStream();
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
    EXPECT_EQ(std::u16string(childProgramPath), quorlin::toUtf16(unpack.string()) + u"\\main.exe");

    // Reused files keep their modification time.
    struct stat before, after;
    stat((unpack / "lib/a/b/c.dll").c_str(), &before);
    directoryCache.count = 0;
    unpackResource(resource, unpack);
    stat((unpack / "lib/a/b/c.dll").c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    fs::remove_all(root);
}

}  // namespace
