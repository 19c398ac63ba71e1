#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "../../paths/ascii_text.h"
#include "../../payload/entry_name.h"
#include "payload_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorlin {

namespace fs = std::filesystem;

void checkOutputPath(const fs::path& output, const std::vector<NamedInput>& inputs) {
    std::u16string name = output.filename().u16string();
    // Refused on every system: the output is a Windows program, and on
    // Windows such a name opens the device wherever it stands.
    if (isDeviceComponent(name.data(), name.size())) {
        throw PackError("the output " + displayPath(output) + " has a name Windows reserves for a device");
    }
    std::error_code error;
    fs::path folder = output.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error)) {
        throw PackError("the output's folder " + displayPath(folder) + " does not exist");
    }
    fs::file_status status = fs::status(output, error);  // follows links: what a write would reach
    if (fs::is_directory(status)) throw PackError("the output " + displayPath(output) + " is a folder");
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw PackError("the output " + displayPath(output) +
                        " exists and is not a regular file (a device, a pipe or a socket); it is left alone");
    }
    if (!fs::exists(status)) return;
    for (const NamedInput& input : inputs) {
        if (fs::equivalent(output, input.path, error)) {
            throw PackError("the output " + displayPath(output) + " is " + input.role + " (" +
                            displayPath(input.path) + "); choose an output outside the inputs");
        }
    }
}

// A name nobody else uses: a dot file (hidden from listings) with random
// hex, so a stale or planted file is never the one written.
static fs::path temporaryName(const fs::path& output, std::mt19937_64& random) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%016llx", (unsigned long long)random());
    fs::path name = ".";
    name += output.filename().native();
    name += suffix;
    name += ".partial";
    return output.parent_path() / name;
}

bool isTemporaryFileOf(const fs::path& output, const fs::path& file) {
    fs::path::string_type name = file.filename().native(), stem = fs::path(".").native() + output.filename().native();
    fs::path::string_type tail = fs::path(".partial").native();
    size_t hexAt = stem.size() + 1;
    if (name.size() != hexAt + 16 + tail.size() || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.' ||
        name.compare(hexAt + 16, tail.size(), tail) != 0) {
        return false;
    }
    for (size_t i = hexAt; i < hexAt + 16; i++) {
        if (!isLowerHexDigit((char16_t)name[i])) return false;
    }
    std::error_code error;
    return fs::equivalent(file.parent_path(), output.parent_path().empty() ? "." : output.parent_path(), error);
}

TemporaryFolder::TemporaryFolder(const fs::path& path) : path_(path) {
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary_ = temporaryName(path, random);
        std::error_code error;
        if (fs::create_directory(temporary_, error)) return;
        if (error) throw PackError("cannot make a folder beside " + displayPath(path) + ": " + error.message());
    }
    throw PackError("cannot make a folder beside " + displayPath(path) + ": no free temporary name");
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    if (open_) fs::remove_all(temporary_, error);
}

void TemporaryFolder::commit() {
    std::error_code error;
    fs::rename(temporary_, path_, error);
    if (error) throw PackError("cannot put " + displayPath(path_) + " in place: " + error.message());
    open_ = false;
}

[[noreturn]] void OutputFile::fail(const std::string& reason) {
    throw PackError("cannot write " + displayPath(output_) + ": " + reason);
}

void OutputFile::write(const char* data, size_t size) {
    writeFrom(size_, data, size);
    size_ += size;
}

void OutputFile::writeAt(uint64_t offset, const std::string& bytes) {
    if (offset + bytes.size() > size_) throw PackError("internal error: a write past the output's end");
    writeFrom(offset, bytes.data(), bytes.size());
}

void writeOutputFile(const fs::path& output, const std::string& bytes, bool executable) {
    OutputFile file(output, executable);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

#ifdef _WIN32
static std::string systemMessage(DWORD code) { return std::system_category().message((int)code); }

OutputFile::OutputFile(const fs::path& output, bool) : output_(output) {
    std::mt19937_64 random(std::random_device{}());
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; attempt++) {
        temporary_ = temporaryName(output, random);
        // CREATE_NEW fails on any existing name, a link included.
        file = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) fail(systemMessage(GetLastError()));
    }
    if (file == INVALID_HANDLE_VALUE) fail("no free temporary name beside it");
    handle_ = file;
    open_ = true;
}

OutputFile::~OutputFile() {
    if (!open_) return;
    CloseHandle((HANDLE)handle_);
    DeleteFileW(temporary_.c_str());
}

void OutputFile::writeFrom(uint64_t offset, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        OVERLAPPED at = {};
        at.Offset = (DWORD)(offset + done);
        at.OffsetHigh = (DWORD)((offset + done) >> 32);
        DWORD written = 0;
        DWORD count = (DWORD)std::min<size_t>(size - done, 1 << 24);
        if (!WriteFile((HANDLE)handle_, data + done, count, &written, &at)) fail(systemMessage(GetLastError()));
        done += written;
    }
}

void OutputFile::commit() {
    open_ = false;
    DWORD failure = 0;
    if (!CloseHandle((HANDLE)handle_)) failure = GetLastError();
    if (failure == 0 && !MoveFileExW(temporary_.c_str(), output_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        failure = GetLastError();
    }
    if (failure != 0) {
        DeleteFileW(temporary_.c_str());
        fail(systemMessage(failure));
    }
}
#else
OutputFile::OutputFile(const fs::path& output, bool executable) : output_(output) {
    std::mt19937_64 random(std::random_device{}());
    // O_EXCL with O_CREAT never follows a link: a planted one makes it fail.
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
        temporary_ = temporaryName(output, random);
        fd_ = open(temporary_.c_str(), flags, executable ? 0777 : 0666);  // less the user's umask
        if (fd_ < 0 && errno != EEXIST) fail(strerror(errno));
    }
    if (fd_ < 0) fail("no free temporary name beside it");
    open_ = true;
}

OutputFile::~OutputFile() {
    if (!open_) return;
    close(fd_);
    unlink(temporary_.c_str());
}

void OutputFile::writeFrom(uint64_t offset, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t written = pwrite(fd_, data + done, size - done, (off_t)(offset + done));
        if (written < 0 && errno != EINTR) fail(strerror(errno));
        if (written > 0) done += (size_t)written;
    }
}

void OutputFile::commit() {
    open_ = false;
    int failure = 0;
    if (close(fd_) != 0) failure = errno;
    if (failure == 0 && rename(temporary_.c_str(), output_.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(temporary_.c_str());
        fail(strerror(failure));
    }
}
#endif

}  // namespace quorlin
