/*
 * Decides whether an output path may be written and puts the finished bytes there by a rename.
 * checkOutputPath only looks and refuses, while writeOutputFile creates a temporary file, fills
 * it, closes it and moves it into place, in one version for each system. The temporary names built
 * by temporaryName are recognised again by isTemporaryFileOf, so the two must change together.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "../payload/entry_name.h"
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
    fs::file_status status = fs::status(output, error);  // follows links: what a write would reach
    if (fs::is_directory(status)) throw PackError("the output " + displayPath(output) + " is a folder");
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw PackError("the output " + displayPath(output) +
                        " exists and is not a regular file (a device, a pipe or a socket); it is left alone");
    }
    // A path where nothing exists yet cannot be one of the input files, so there is nothing to
    // compare.
    if (!fs::exists(status)) return;
    for (const NamedInput& input : inputs) {
        // Compares the files themselves, not the spelling, so a hard link, a symbolic link or a
        // path like x/../app.exe is caught too.
        if (fs::equivalent(output, input.path, error)) {
            throw PackError("the output " + displayPath(output) + " is " + input.role + " (" +
                            displayPath(input.path) + "); choose an output outside the inputs");
        }
    }
}

// A name nobody else uses: a dot file (hidden from listings) with random
// hex, so a stale or planted file is never the one written.
static fs::path temporaryName(const fs::path& output, std::mt19937_64& random) {
    // Holds the dot, 16 hex digits and the terminating zero, 18 characters in all.
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%016llx", (unsigned long long)random());
    fs::path name = ".";
    name += output.filename().native();
    name += suffix;
    name += ".partial";
    return output.parent_path() / name;
}

// Compares the name piece by piece with the pattern of temporaryName. For app.exe the stem
// ".app.exe" has 8 characters, the hex digits start at 9, and the whole name must have 9 + 16 + 8
// = 33.
bool isTemporaryFileOf(const fs::path& output, const fs::path& file) {
    fs::path::string_type name = file.filename().native(), stem = fs::path(".").native() + output.filename().native();
    fs::path::string_type tail = fs::path(".partial").native();
    size_t hexAt = stem.size() + 1;
    // The length is tested first, which keeps the indexing here and in the loop below within the
    // name.
    if (name.size() != hexAt + 16 + tail.size() || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.' ||
        name.compare(hexAt + 16, tail.size(), tail) != 0) {
        return false;
    }
    // Only lowercase letters count, since %016llx writes no others.
    for (size_t i = hexAt; i < hexAt + 16; i++) {
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    }
    std::error_code error;
    // An output given as a bare name has an empty parent path, which stands for the current
    // folder. If the folders cannot be compared, the answer is false.
    return fs::equivalent(file.parent_path(), output.parent_path().empty() ? "." : output.parent_path(), error);
}

[[noreturn]] static void cannotWrite(const fs::path& output, const std::string& reason) {
    throw PackError("cannot write " + displayPath(output) + ": " + reason);
}

#ifdef _WIN32
static std::string systemMessage(DWORD code) { return std::system_category().message((int)code); }

void writeOutputFile(const fs::path& output, const std::string& bytes, bool) {
    std::mt19937_64 random(std::random_device{}());
    fs::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Only a name already taken leads to another try; any other error is reported at once.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; attempt++) {
        temporary = temporaryName(output, random);
        // CREATE_NEW fails on any existing name, a link included.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            cannotWrite(output, systemMessage(GetLastError()));
        }
    }
    if (file == INVALID_HANDLE_VALUE) cannotWrite(output, "no free temporary name beside it");
    DWORD failure = 0;
    for (size_t done = 0; done < bytes.size() && failure == 0;) {
        DWORD written = 0;
        DWORD count = (DWORD)std::min<size_t>(bytes.size() - done, 1 << 24);
        if (!WriteFile(file, bytes.data() + done, count, &written, nullptr)) failure = GetLastError();
        done += written;
    }
    // Closing can fail too, but an earlier write error is the one kept, being the first cause. The
    // close must come before the move, because a handle opened with no sharing blocks the rename.
    if (!CloseHandle(file) && failure == 0) failure = GetLastError();
    if (failure == 0 && !MoveFileExW(temporary.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        failure = GetLastError();
    }
    // The error code was saved before this cleanup, since DeleteFileW may replace the last error.
    if (failure != 0) {
        DeleteFileW(temporary.c_str());
        cannotWrite(output, systemMessage(failure));
    }
}
#else
void writeOutputFile(const fs::path& output, const std::string& bytes, bool executable) {
    std::mt19937_64 random(std::random_device{}());
    fs::path temporary;
    int fd = -1;
    // O_EXCL with O_CREAT never follows a link: a planted one makes it fail.
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temporary = temporaryName(output, random);
        // With a umask of 022 this gives 0755 for an executable and 0644 for other files.
        fd = open(temporary.c_str(), flags, executable ? 0777 : 0666);  // less the user's umask
        if (fd < 0 && errno != EEXIST) cannotWrite(output, strerror(errno));
    }
    if (fd < 0) cannotWrite(output, "no free temporary name beside it");
    int failure = 0;
    for (size_t done = 0; done < bytes.size() && failure == 0;) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write sets no failure and advances nothing, so the loop repeats it; a
        // short write continues after the bytes already taken.
        if (written < 0 && errno != EINTR) failure = errno;
        if (written > 0) done += (size_t)written;
    }
    if (close(fd) != 0 && failure == 0) failure = errno;
    // Both names are in one folder, so the rename replaces the old output in one step, and a
    // reader sees either the old file or the complete new one.
    if (failure == 0 && rename(temporary.c_str(), output.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(temporary.c_str());
        cannotWrite(output, strerror(failure));
    }
}
#endif

}  // namespace quorlin
