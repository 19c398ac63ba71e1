#include "folder_packing.h"

#include <cinttypes>
#include <cstdio>
#include <set>

#include "pack/depfile.h"
#include "pack/exclude_pattern.h"
#include "pack/linux_image.h"
#include "pack/payload_check.h"
#include "pack/progress.h"
#include "pack/unpack_dir.h"
#include "pe/main_program.h"
#include "pe/packed_file.h"
#include "os/system.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

static bool isLinuxProgram(std::string_view head) { return isElfFile(head) || head.substr(0, 2) == "#!"; }

Target chooseTarget(const std::string& target, std::string_view mainHead) {
    if (!target.empty()) return target == "linux-x64" ? Target::Linux : Target::Windows;
    return isLinuxProgram(mainHead) ? Target::Linux : Target::Windows;
}

// An earlier output in the folder (one this packer wrote, told by its bytes)
// is left out and replaced; any other file there is refused as an output.
// The output is not written until the walk is over, so it is never among the
// files packed.
FolderScan scanFolder(const FolderOptions& options, const std::string& target, const Application& app,
                      const fs::path& output, std::vector<NamedInput> inputs, bool executable) {
    fs::path folder = pathFromUtf8(options.folder);
    std::vector<ScannedFolder> folders;
    FolderScan scan;
    std::vector<PackEntry>& entries = scan.entries;
    for (const NamedInput& input : inputs) scan.read.push_back(input.path);
    entries = scanApplication(folder, pathFromUtf8(options.mainProgram), &folders);
    ExcludePatterns exclude(options.exclude);
    for (const ScannedFolder& scanned : folders) {
        if (scanned.name.empty() || !exclude.excludes(scanned.name)) scan.read.push_back(scanned.path);
    }
    if (const std::string* pattern = exclude.matching(entries.front().name)) {
        throw PackError("the main program '" + escapeName(entries.front().name) + "' is left out by --exclude '" +
                        escapeBytes(*pattern) + "'");
    }
    std::set<std::string> used;
    bool earlierOutput = false;
    std::error_code error;
    std::erase_if(entries, [&](const PackEntry& entry) {
        if (&entry == &entries.front()) return false;
        if (isTemporaryFileOf(output, entry.source)) return true;
        if (const std::string* pattern = exclude.matching(entry.name)) {
            used.insert(*pattern);
            scan.excluded.emplace_back(entry, *pattern);
            return true;
        }
        if (fs::equivalent(entry.source, output, error) &&
            (executable ? isPackedExecutable(output) : isPayloadFile(output))) {
            earlierOutput = true;
            return true;
        }
        return false;
    });
    for (const std::string& pattern : options.exclude) {
        if (!used.count(pattern)) {
            fprintf(stderr, "quorlin-pack: note: --exclude '%s' leaves out no file\n", escapeBytes(pattern).c_str());
        }
    }
    // Another output of an earlier build is packed like any file (it may be a
    // tool the application runs), but said, so that it is not carried by mistake.
    for (const PackEntry& entry : entries) {
        std::u16string name = foldCase(entry.name);
        if (&entry != &entries.front() && name.size() > 4 && name.compare(name.size() - 4, 4, u".EXE") == 0 &&
            isPackedExecutable(entry.source)) {
            fprintf(stderr, "quorlin-pack: note: %s is an executable packed by quorlin-pack, packed here as a file of "
                            "the application; --exclude leaves it out\n", escapeName(entry.name).c_str());
        }
    }
    checkMainProgramFits(entries.front().name, app.unpackDirectoryUnits);
    checkMainProgramStarts(entries.front().name, app.unpackTemplate);
    std::string head = programHead(entries.front().source);
    if (chooseTarget(target, head) == Target::Linux) {
        checkLinuxMainProgram(entries.front().source, head);
    } else {
        std::string note = checkMainProgram(entries.front().source);
        if (!note.empty()) fprintf(stderr, "quorlin-pack: note: %s\n", note.c_str());
    }
    for (const PackEntry& entry : entries) {
        inputs.push_back({entry.source, "a file of the application folder"});
        scan.read.push_back(entry.source);
    }
    // Only an output that may be written is said to be left out.
    checkOutputs(options, output, inputs);
    std::error_code ignored;
    if (earlierOutput || isInside(fs::weakly_canonical(folder, ignored), fs::weakly_canonical(output, ignored))) {
        fprintf(stderr, "quorlin-pack: note: the output %s lies in the application folder; it is left out of what is "
                        "packed\n", displayPath(output).c_str());
    }
    return scan;
}

void Packing::run(const FolderOptions& options, const std::vector<PackEntry>& folder, ByteSink& out,
                  bool withEntryIndex, StreamIdentity* identity) {
    PackOptions pack = options.pack;
    if (identity) pack.onStream = [identity](const char* data, size_t size) { identity->update(data, size); };
    if (!options.quiet && (options.progress || standardErrorIsTerminal())) {
        pack.progress = progressReport(!standardErrorIsTerminal());
    }
    // A payload file carries the content checksum too, so that build can
    // bind an entry index to it later.
    pack.contentChecksum = true;
    written = writePayload(folder, pack, out, withEntryIndex ? &entries : nullptr);
    endProgressLine();
}

// So that a script's log shows what was made; for an executable, the
// launcher's share apart, so that the ratio is the compression's own.
void printSummary(const FolderOptions& options, const Packing& packed, const fs::path& output, uint64_t size,
                  const char* kind) {
    if (options.quiet) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - packed.start).count();
    const PackProgress& totals = packed.written.totals;
    uint64_t payload = packed.written.size;
    double ratio = totals.bytesTotal > 0 ? 100.0 * (double)payload / (double)totals.bytesTotal : 100.0;
    std::string made = kind ? std::string(kind) + " program, " : "";
    char launcher[64] = "";
    if (kind) snprintf(launcher, sizeof launcher, ", %" PRIu64 " bytes in all with the launcher", size);
    fprintf(stderr, "quorlin-pack: %s: %s%zu files, %" PRIu64 " bytes in, payload %" PRIu64 " bytes (%.1f%%)%s, %.1f s\n",
            displayPath(output).c_str(), made.c_str(), totals.filesTotal, totals.bytesTotal, payload, ratio, launcher,
            seconds);
}

// The depfile is an output too: never an input, a device or a pipe, and
// never the output itself, which may not be there yet.
void checkOutputs(const FolderOptions& options, const fs::path& output, const std::vector<NamedInput>& inputs) {
    checkOutputPath(output, inputs);
    if (options.depfile.empty()) return;
    fs::path depfile = pathFromUtf8(options.depfile);
    std::vector<NamedInput> read = inputs;
    read.push_back({output, "the output"});
    checkOutputPath(depfile, read, "the depfile");
    if (isSameFile(depfile, output)) {
        throw RefusedOutput("the depfile " + displayPath(depfile) + " is the output (" + displayPath(output) +
                            "); choose one outside the inputs");
    }
}

std::string depfileRule(const FolderOptions& options, const fs::path& output, const std::vector<fs::path>& read) {
    if (options.depfile.empty()) return "";
    return dependencyRule(options.depfileTarget.empty() ? output : pathFromUtf8(options.depfileTarget), read,
                          !options.depfileTarget.empty());
}

// The output is then dated after every input it read, since one written
// inside the application folder has just changed the folder's time, and a
// build tool would take the output for stale at once.
void writeDepfile(const FolderOptions& options, const fs::path& output, const std::string& rule) {
    if (options.depfile.empty()) return;
    fs::last_write_time(output, fs::file_time_type::clock::now());
    writeDependencyFile(pathFromUtf8(options.depfile), rule);
}

}  // namespace quorlin
