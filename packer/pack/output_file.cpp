/*
 * Checks where an output may go, then writes it under a temporary name beside the target and
 * renames it into place. Files and folders follow the same course: the constructor claims a fresh
 * name, commit renames it, and a destructor that runs without a commit removes what was made. The
 * naming pattern is shared with the function that recognises leftovers, so the two must change
 * together. The path check refuses a missing folder, so where one may have to be made, that has to
 * happen before the check.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "../../paths/ascii_text.h"
#include "../os/system.h"
#include "../../payload/entry_name.h"
#include "payload_writer.h"


namespace quorlin {

namespace fs = std::filesystem;

void checkOutputPath(const fs::path& output, const std::vector<NamedInput>& inputs, const std::string& what) {
    std::u16string name = output.filename().u16string();
    // Refused on every system: the output is a Windows program, and on
    // Windows such a name opens the device wherever it stands.
    if (isDeviceComponent(name.data(), name.size())) {
        throw RefusedOutput(what + " " + displayPath(output) + " has a name Windows reserves for a device");
    }
    std::error_code error;
    fs::path folder = output.parent_path();
    // An empty parent means the current folder, which needs no check.
    if (!folder.empty() && !fs::is_directory(folder, error)) {
        throw RefusedOutput(what + "'s folder " + displayPath(folder) + " does not exist");
    }
    fs::file_status status = fs::status(output, error);  // follows links: what a write would reach
    if (fs::is_directory(status)) throw RefusedOutput(what + " " + displayPath(output) + " is a folder");
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw RefusedOutput(what + " " + displayPath(output) +
                            " exists and is not a regular file (a device, a pipe or a socket); it is left alone");
    }
    // Identity can be compared only for a file that exists; a new output cannot be one of the
    // inputs.
    if (!fs::exists(status)) return;
    for (const NamedInput& input : inputs) {
        if (fs::equivalent(output, input.path, error)) {
            throw RefusedOutput(what + " " + displayPath(output) + " is " + input.role + " (" +
                                displayPath(input.path) + "); choose one outside the inputs");
        }
    }
}

bool isSameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) return true;
    // Either both exist and differ or just one exists; in both cases they are not the same file.
    if (fs::exists(a, error) || fs::exists(b, error)) return false;
    // With neither there, names decide: weakly_canonical resolves the part that exists and tidies
    // the rest, so with no folder named out, out/../App.exe and App.exe are the same place.
    fs::path x = fs::weakly_canonical(fs::absolute(a), error);
    if (error) return false;
    fs::path y = fs::weakly_canonical(fs::absolute(b), error);
    return !error && x == y;
}

// A name nobody else uses: a dot file (hidden from listings) with random
// hex, so a stale or planted file is never the one written.
static fs::path temporaryName(const fs::path& output, std::mt19937_64& random) {
    char suffix[24];
    // The zero padding gives 16 digits for any number, which isTemporaryFileOf relies on. App.exe
    // becomes, for example, .App.exe.00c3a1b2d4e5f607.partial.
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
    // For App.exe the stem .App.exe has 8 characters, so the digits start at 9, the tail at 25 and
    // the whole name has 33. The length is tested first, which keeps the later accesses in range.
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
        // False without an error means a folder of that name is already there, so another random
        // name is tried.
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
    // Cleared only after the rename worked, so after a failed commit the destructor still removes
    // the folder. From here on path() names a folder that has moved away.
    open_ = false;
}

[[noreturn]] void OutputFile::fail(const std::string& reason) {
    throw PackError("cannot write " + displayPath(output_) + ": " + reason);
}

void OutputFile::write(const char* data, size_t size) {
    // Writing at size_ explicitly means an earlier writeAt does not shift where the next bytes go.
    // size_ grows only once the write has succeeded.
    writeFrom(size_, data, size);
    size_ += size;
}

void OutputFile::writeAt(uint64_t offset, const std::string& bytes) {
    // Only bytes already written can be replaced: with 100 written, offset 96 takes 4 bytes but
    // not 5.
    if (offset + bytes.size() > size_) throw PackError("internal error: a write past the output's end");
    writeFrom(offset, bytes.data(), bytes.size());
}

void makeOutputFolder(const fs::path& output) {
    fs::path folder = output.parent_path();
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) return;
    fs::create_directories(folder, error);
    if (error) {
        throw RefusedOutput("the output's folder " + displayPath(folder) + " cannot be made: " + error.message());
    }
}

void writeOutputFile(const fs::path& output, const std::string& bytes, bool executable) {
    OutputFile file(output, executable);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

OutputFile::OutputFile(const fs::path& output, bool executable) : output_(output) {
    std::mt19937_64 random(std::random_device{}());
    Creation creation = Creation::NameTaken;
    std::string reason;
    // Only a taken name is worth another try; any other failure ends the loop at once with the
    // system's reason.
    for (int attempt = 0; attempt < 100 && creation == Creation::NameTaken; attempt++) {
        temporary_ = temporaryName(output, random);
        creation = createNewFile(temporary_, executable, &file_, &reason);
        if (creation == Creation::Failed) fail(reason);
    }
    if (creation != Creation::Created) fail("no free temporary name beside it");
    // Set last: if the constructor throws, no destructor runs, and no file has been created by
    // then.
    open_ = true;
}

OutputFile::~OutputFile() {
    if (!open_) return;
    closeFile(file_);
    deleteFileQuietly(temporary_);
}

void OutputFile::writeFrom(uint64_t offset, const char* data, size_t size) {
    std::string failure = writeFileAt(file_, offset, data, size);
    if (!failure.empty()) fail(failure);
}

void OutputFile::commit() {
    // Cleared first, since commit now closes and, on failure, deletes the file itself. The
    // destructor that runs as the exception passes must not close the same handle again.
    open_ = false;
    std::string failure = closeFile(file_);
    // The rename waits for a close without failure, because closing can still report a write that
    // did not reach the disk. The old output then stays as it was.
    if (failure.empty()) failure = replaceFile(temporary_, output_);
    if (!failure.empty()) {
        deleteFileQuietly(temporary_);
        fail(failure);
    }
}

}  // namespace quorlin
