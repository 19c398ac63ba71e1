// The packer's output: checked before any work, written under a fresh
// temporary name beside it and renamed over it only when complete, so that a
// failure leaves the old output (or nothing) and no file of anyone else is
// replaced, deleted or written through.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "../os/system.h"
#include "payload_writer.h"  // ByteSink

namespace quorlin {

struct NamedInput {
    std::filesystem::path path;
    std::string role;  // "the launcher", "the icon", "a file of the application folder"
};

// Throws RefusedOutput when the output's folder does not exist, or the output path
// names a Windows device, exists as
// something other than a regular file, or is (or leads to) one of inputs.
// what: the output's name in the message ("the output", "the depfile").
void checkOutputPath(const std::filesystem::path& output, const std::vector<NamedInput>& inputs,
                     const std::string& what = "the output");

// Makes the output's folder and the folders above it that are missing, as
// `-o dist/App.exe` in a fresh checkout asks; nothing when it exists.
void makeOutputFolder(const std::filesystem::path& output);

// One file, by identity (a link or another spelling of the same name
// included), or, when neither is there yet, the same place.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// A temporary file of this output, left by a run that was killed: never
// packed, even when the output lies in the application folder.
bool isTemporaryFileOf(const std::filesystem::path& output, const std::filesystem::path& file);

// The output being written: a temporary file created exclusively (never
// through a link) in the output's folder, renamed over the output by commit.
// Dropped without commit (an error, an exception), it is removed. Every
// failure throws PackError with the system's reason.
class OutputFile : public ByteSink {
public:
    OutputFile(const std::filesystem::path& output, bool executable);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void write(const char* data, size_t size) override;  // at the end
    void writeAt(uint64_t offset, const std::string& bytes);  // over bytes already written
    uint64_t size() const { return size_; }
    void commit();

private:
    [[noreturn]] void fail(const std::string& reason);
    void writeFrom(uint64_t offset, const char* data, size_t size);
    std::filesystem::path output_, temporary_;
    uint64_t size_ = 0;
    bool open_ = false;
    SystemFile file_ = NO_SYSTEM_FILE;
};

// A fresh folder beside path, named as the temporary files are
// (.NAME.RANDOM.partial) and created exclusively; removed with all it holds
// unless moved to path by commit. Failures throw PackError.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::filesystem::path& path);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return temporary_; }
    // Renames it to the path, where nothing may stand.
    void commit();

private:
    std::filesystem::path path_, temporary_;
    bool open_ = true;
};

// The whole output at once.
void writeOutputFile(const std::filesystem::path& output, const std::string& bytes, bool executable);

}  // namespace quorlin
