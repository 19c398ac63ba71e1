#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../text/display_text.h"
#include "../text/pack_error.h"
#include "system.h"

namespace quorlin {

namespace fs = std::filesystem;

Creation createNewFile(const fs::path& path, bool executable, SystemFile* file, std::string* reason) {
    // O_EXCL with O_CREAT never follows a link: a planted one makes it fail.
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = open(path.c_str(), flags, executable ? 0777 : 0666);  // less the user's umask
    *file = descriptor;
    if (descriptor >= 0) return Creation::Created;
    if (errno == EEXIST) return Creation::NameTaken;
    *reason = strerror(errno);
    return Creation::Failed;
}

std::string writeFileAt(SystemFile file, uint64_t offset, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t written = pwrite((int)file, data + done, size - done, (off_t)(offset + done));
        if (written < 0 && errno != EINTR) return strerror(errno);
        if (written > 0) done += (size_t)written;
    }
    return "";
}

std::string closeFile(SystemFile file) { return close((int)file) == 0 ? "" : strerror(errno); }

std::string replaceFile(const fs::path& from, const fs::path& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? "" : strerror(errno);
}

void deleteFileQuietly(const fs::path& path) { unlink(path.c_str()); }

const char* mapFileForReading(const fs::path& path, size_t* size) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    const char* mapped = nullptr;
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        void* address = mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (address != MAP_FAILED) {
            mapped = (const char*)address;
            *size = (size_t)status.st_size;
        }
    }
    close(descriptor);
    return mapped;
}

void unmapFile(const char* data, size_t size) { munmap((void*)data, size); }

bool keepsExecuteBits() { return true; }

void makeExecutable(const fs::path& path) {
    fs::perms read = fs::status(path).permissions();
    fs::perms execute = fs::perms::none;
    if ((read & fs::perms::owner_read) != fs::perms::none) execute |= fs::perms::owner_exec;
    if ((read & fs::perms::group_read) != fs::perms::none) execute |= fs::perms::group_exec;
    if ((read & fs::perms::others_read) != fs::perms::none) execute |= fs::perms::others_exec;
    fs::permissions(path, execute, fs::perm_options::add);
}

bool isLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

fs::path runningProgram(const std::string& argv0) {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? pathFromUtf8(argv0) : path;
}

bool standardErrorIsTerminal() { return isatty(2) != 0; }

// Linux names are bytes. What is not strict UTF-8 has no faithful UTF-16
// form (an overlong backslash would even become a separator), and on Linux a
// backslash is an ordinary character that the payload would read as a
// separator: both are refused.
std::u16string entryComponentName(const fs::path& path) {
    std::string name = path.filename().native();
    std::u16string wide;
    if (!decodeUtf8(name, wide)) {
        throw PackError("file name " + displayPath(path) + " is not valid UTF-8; rename it");
    }
    if (name.find('\\') != std::string::npos) {
        throw PackError("file name '" + displayPath(path) + "' holds a backslash, which Windows reads as a separator");
    }
    return wide;
}

std::string pathTextForBuildTools(const fs::path& path) { return path.native(); }

// Linux names are bytes: kept as given, shown escaped where they are not UTF-8.
std::string displayPath(const fs::path& path) { return escapeBytes(path.native()); }
fs::path pathFromUtf8(const std::string& text) { return fs::path(text); }

}  // namespace quorlin
#endif
