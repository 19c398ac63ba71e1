// The Linux seam's errors: errno read as the seam's OsError, and the raw
// code kept as the thread's last error for the message that words it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "../../os/os.h"
#include "../../os/posix_error.h"

namespace {

TEST(PosixErrors, ErrnoAsTheSeamsError) {
    struct Case {
        int error;
        OsError expected;
    } cases[] = {
        {0, OS_ERROR_NONE},
        {EIO, OS_ERROR_IO},  // once read as "access denied": both are 5
        {ENOENT, OS_ERROR_PATH_NOT_FOUND},
        {EACCES, OS_ERROR_ACCESS_DENIED},
        {EPERM, OS_ERROR_ACCESS_DENIED},
        {ELOOP, OS_ERROR_ACCESS_DENIED},
        {ENOTDIR, OS_ERROR_ACCESS_DENIED},
        {EEXIST, OS_ERROR_EXISTS},
        {ENOSPC, OS_ERROR_DISK_FULL},
        {EDQUOT, OS_ERROR_DISK_FULL},
        {ETXTBSY, OS_ERROR_SHARING_VIOLATION},
        {EINVAL, OS_ERROR_OTHER},
        {ENAMETOOLONG, OS_ERROR_OTHER},
    };
    for (const Case& c : cases) EXPECT_EQ(posixError(c.error), c.expected) << c.error;
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The calls give the enum; osLastError still gives errno, whose text a
// message prints as before.
TEST(PosixErrors, CallsGiveTheEnumAndKeepErrno) {
    char pattern[] = "/tmp/quorlin-errors-XXXXXX";
    std::string root = mkdtemp(pattern);
    std::u16string folder = wide(root);
    EXPECT_EQ(osCreateDirectory(folder.c_str()), OS_ERROR_EXISTS);
    EXPECT_EQ(osLastError(), (uint32_t)EEXIST);
    EXPECT_EQ(osCreateDirectory((folder + u"\\missing\\below").c_str()), OS_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(osLastError(), (uint32_t)ENOENT);
    OsError error = OS_ERROR_NONE;
    OsFile file = osCreateNewFile((folder + u"\\file").c_str(), &error);
    ASSERT_NE(file, OS_INVALID_FILE);
    osCloseFile(file);
    EXPECT_EQ(osCreateNewFile((folder + u"\\file").c_str(), &error), OS_INVALID_FILE);
    EXPECT_EQ(error, OS_ERROR_EXISTS);
    EXPECT_EQ(osLastError(), (uint32_t)EEXIST);
    OsFolderHandle handle = osOpenFolder((folder + u"\\file").c_str(), &error);
    EXPECT_EQ(handle, OS_NO_FOLDER);
    EXPECT_EQ(error, OS_ERROR_ACCESS_DENIED);  // a file where a folder is wanted
    EXPECT_EQ(osLastError(), (uint32_t)ENOTDIR);
    unlink((root + "/file").c_str());
    rmdir(root.c_str());
}

}  // namespace
