// The Linux seam's listing of a folder's entry states (osListFolderStates)
// against a real folder: what stat says of each name, and which names count
// as plain files a warm start may trust.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../../os/os.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void noteState(void* context, const char16_t* name, const OsEntryState* state) {
    (*(std::map<std::string, OsEntryState>*)context)[quorlin::toUtf8(name)] = *state;
}

TEST(PosixFolderStates, EachNameAsStatSaysAndOnlyLoneRegularFilesArePlain) {
    char pattern[] = "/tmp/quorlin-states-XXXXXX";
    fs::path root = mkdtemp(pattern);
    std::ofstream(root / "file.txt") << "twelve bytes";
    std::ofstream(root / "linked") << "two names";
    fs::create_hard_link(root / "linked", root / "second-name");
    fs::create_directory(root / "folder");
    fs::create_symlink("file.txt", root / "link");
    mkfifo((root / "fifo").c_str(), 0600);
    for (int i = 0; i < 600; i++) std::ofstream(root / ("many-" + std::to_string(i)));  // more than one read of the folder

    OsError error = OS_ERROR_NONE;
    OsFolderHandle folder = osOpenFolder(quorlin::toUtf16(root.string()).c_str(), &error);
    ASSERT_NE(folder, OS_NO_FOLDER);
    std::map<std::string, OsEntryState> listed;
    for (int pass = 0; pass < 2; pass++) {  // a second listing starts from the first entry again
        listed.clear();
        ASSERT_TRUE(osListFolderStates(folder, noteState, &listed));
        EXPECT_EQ(listed.size(), 606u);
    }
    osCloseFolder(folder);

    struct Case {
        const char* name;
        bool plain;
    } cases[] = {{"file.txt", true}, {"linked", false}, {"second-name", false}, {"folder", false},
                 {"link", false},    {"fifo", false},   {"many-599", true}};
    for (const Case& c : cases) {
        ASSERT_EQ(listed.count(c.name), 1u) << c.name;
        EXPECT_EQ(listed[c.name].plainFile, c.plain) << c.name;
    }
    struct stat status;
    ASSERT_EQ(lstat((root / "file.txt").c_str(), &status), 0);
    const OsEntryState& file = listed["file.txt"];
    const int64_t epoch = 116444736000000000LL;
    EXPECT_EQ(file.size, 12u);
    EXPECT_EQ(file.identity, (uint64_t)status.st_ino);
    EXPECT_EQ(file.volume, (uint64_t)status.st_dev);
    EXPECT_EQ(file.lastWrite, epoch + status.st_mtim.tv_sec * 10000000LL + status.st_mtim.tv_nsec / 100);
    EXPECT_EQ(file.changed, epoch + status.st_ctim.tv_sec * 10000000LL + status.st_ctim.tv_nsec / 100);
    fs::remove_all(root);
}

}  // namespace
