// What build and create both do with an application folder: walk it and
// check it against the output, compress it with progress, and report what
// was made (a summary line, and the depfile for a build tool).
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application_options.h"
#include "folder_options.h"
#include "pack/app_scan.h"
#include "pack/build_identity.h"
#include "pack/output_file.h"
#include "pack/payload_reader.h"
#include "pack/payload_writer.h"

namespace quorlin {

// The system an executable is for: the one --target names, else the main
// program's (an x86-64 ELF program or a script naming its interpreter runs
// on Linux; anything else must be a Windows program).
enum class Target { Windows, Linux };
Target chooseTarget(const std::string& target, std::string_view mainHead);

// The folder's entries less those excluded, checked, and the output checked
// against every input before the long compression.
struct FolderScan {
    std::vector<PackEntry> entries;
    // What a build tool must watch: every file packed, and every folder not
    // left out, whose time changes when a file in it is added or removed.
    std::vector<std::filesystem::path> read;
    std::vector<std::pair<PackEntry, std::string>> excluded;  // each with the pattern that left it out
};

// target: --target's value, or empty. inputs: the other files read, which
// the output may not be either. executable: the output is an executable
// (else a payload file), which tells an earlier output in the folder.
FolderScan scanFolder(const FolderOptions& options, const std::string& target, const Application& app,
                      const std::filesystem::path& output, std::vector<NamedInput> inputs, bool executable);

// Compresses the entries into out, with progress on a terminal.
struct Packing {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    PayloadWritten written;
    std::vector<EntryInfo> entries;  // as stored, for the entry index (when one is written)

    void run(const FolderOptions& options, const std::vector<PackEntry>& folder, ByteSink& out, bool withEntryIndex,
             StreamIdentity* identity = nullptr);
};

// One line on standard error on success; for an executable, kind names
// which kind it is, and size is the whole file's.
void printSummary(const FolderOptions& options, const Packing& packed, const std::filesystem::path& output,
                  uint64_t size, const char* kind = nullptr);

// The output, and --depfile when given, checked against every input and
// against each other (checkOutputPath), before anything is written.
void checkOutputs(const FolderOptions& options, const std::filesystem::path& output,
                  const std::vector<NamedInput>& inputs);

// --depfile's rule naming every input read (the project file among them),
// made before the output is written so that a name it cannot hold leaves
// nothing written; empty without --depfile.
std::string depfileRule(const FolderOptions& options, const std::filesystem::path& output,
                        const std::vector<std::filesystem::path>& read);

// --depfile's rule written, after the output.
void writeDepfile(const FolderOptions& options, const std::filesystem::path& output, const std::string& rule);

}  // namespace quorlin
