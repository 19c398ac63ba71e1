// quorlin-pack extract: every entry written below a folder as the launcher
// would write it below its unpack directory, all or nothing.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "../payload/entry_name.h"
#include "../payload/executable_bits.h"
#include "command.h"
#include "os/system.h"
#include "pack/launcher_image.h"
#include "pack/output_file.h"
#include "pack/payload_check.h"
#include "pack/payload_reader.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

struct ExtractOptions {
    std::string file;
    std::string directory;
    bool force = false;  // a destination that holds files is written into
    bool quiet = false;
};

void addOptions(CLI::App& extract, ExtractOptions& o, CommandContext&) {
    extract.description(
        "usage: quorlin-pack extract APP.exe|FILE -d DIR [--force]\n\n"
        "Writes every entry below DIR as the launcher would write it below its unpack\n"
        "directory, all or nothing: a damaged payload leaves no file. Names that would\n"
        "leave DIR are refused, and so is a DIR that holds files, unless --force.");
    extract.add_option("FILE", o.file, "a packed executable or a payload file")->required();
    extract.add_option("-d,--directory", o.directory,
                       "the folder to write (made when missing); it takes the extracted tree only when all of it "
                       "is written and checked, and a failure leaves nothing")
        ->required()
        ->type_name("DIR");
    extract.add_flag("--force", o.force,
                     "write into DIR when it holds files: once the whole tree is checked, each extracted file "
                     "replaces the file of its name there and every other file stays (nothing there is deleted; a "
                     "link on the way to a file or at its name is refused, never followed)");
    extract.add_flag("-q,--quiet", o.quiet, "no summary line on standard error");
}

// The launcher's own rules: a name it would refuse is not written here either.
fs::path extractedPath(const fs::path& root, const std::u16string& name) {
    if (!isUnpackableName(name.c_str())) {
        throw PackError("entry '" + escapeName(name) + "' would leave the extraction folder or names a device; the "
                        "launcher refuses it, and nothing of it is written");
    }
    fs::path path = root;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = std::min(name.find_first_of(u"\\/", start), name.size());
        path /= fs::path(name.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

// Nothing is written through a link: one on the way below the destination,
// or at the file's own name, is refused by its name. The destination itself
// may be reached through links, as the launcher's unpack directory may.
void refuseLinksOnTheWay(const fs::path& root, const fs::path& file) {
    fs::path at = root;
    for (const fs::path& part : file.lexically_relative(root)) {
        at /= part;
        if (isLink(at)) {
            throw PackError("cannot write " + displayPath(file) + ": " + displayPath(at) +
                            " is a link, and extract writes nothing through a link");
        }
    }
}

// One extracted file. A name that is taken gets a complete new file renamed
// over it, as the launcher does: a file with other names (a hard link) is
// never written through, nor a link no check can see (under Wine a link to a
// file looks like a plain file).
class ExtractedFile {
public:
    void open(const fs::path& root, const fs::path& path) {
        close();
        path_ = path;
        refuseLinksOnTheWay(root, path_.parent_path());
        fs::create_directories(path_.parent_path());
        refuseLinksOnTheWay(root, path_);
        std::error_code error;
        writing_ = path_;
        for (int attempt = 0; fs::exists(fs::symlink_status(writing_, error)); attempt++) {
            writing_ = path_.parent_path() / (".quorlin-extract-" + std::to_string(attempt) + ".tmp");
        }
        out_.open(writing_, std::ios::binary | std::ios::trunc);
        if (!out_) throw PackError("cannot write " + displayPath(path_) + ": " + strerror(errno));
    }
    void write(std::string_view data) {
        out_.write(data.data(), (std::streamsize)data.size());
        if (!out_) throw PackError("cannot write " + displayPath(path_) + ": " + strerror(errno));
    }
    void close() {
        if (!out_.is_open()) return;
        out_.close();
        if (!out_) throw PackError("cannot write " + displayPath(path_) + ": " + strerror(errno));
        if (writing_ == path_) return;
        std::error_code error;
        fs::rename(writing_, path_, error);
        if (error) {
            fs::remove(writing_, error);
            throw PackError("cannot replace " + displayPath(path_) + " (a folder or a file in use?)");
        }
    }
    ~ExtractedFile() {
        if (!out_.is_open()) return;
        out_.close();
        std::error_code error;
        if (writing_ != path_) fs::remove(writing_, error);  // a failed extraction leaves no new file behind
    }

private:
    std::ofstream out_;
    fs::path path_, writing_;
};

// Each extracted file from the staging folder to its place below root, when
// root already exists: first every name is checked (no link on the way or at
// the name, no folder where the file goes), then each file is renamed over
// whatever file has its name, so nothing is written through a link or into
// a file's other names, and the other files there stay.
void moveInto(const fs::path& staging, const fs::path& root, const std::vector<EntryInfo>& entries) {
    for (const EntryInfo& entry : entries) {
        fs::path to = extractedPath(root, entry.name);
        refuseLinksOnTheWay(root, to);
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(to, error))) {
            throw PackError("cannot write " + displayPath(to) + ": it is a folder");
        }
    }
    for (const EntryInfo& entry : entries) {
        fs::path to = extractedPath(root, entry.name);
        fs::create_directories(to.parent_path());
        fs::rename(extractedPath(staging, entry.name), to);
    }
}

// The executable bits the file carries, given to the extracted files where
// the system has them (the launcher does the same); the main program always
// has them.
void markExecutables(const fs::path& root, const std::vector<EntryInfo>& entries, const Package& package) {
    std::optional<std::string_view> carried = carriedRcdata(package.resources, EXECUTABLE_BITS_RESOURCE_ID);
    ExecutableBits record{};
    bool usable = carried && parseExecutableBits((const uint8_t*)carried->data(), carried->size(), &record) &&
                  record.entryCount == entries.size();
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0 && (!usable || !isExecutableEntry(&record, (uint32_t)i))) continue;
        makeExecutable(extractedPath(root, entries[i].name));
    }
}

// All or nothing: the entries go into a fresh folder, which is put in place
// only once every name and CRC-32 has been checked; a failure leaves neither
// a half tree nor the folders made for it. A missing destination is the
// fresh folder renamed; an existing one (it may be reached through links) is
// filled from a fresh folder inside it. One that holds files is refused
// unless --force: then each extracted file replaces the file of its name and
// the others stay, so that nothing a user keeps there is ever deleted.
int run(ExtractOptions& o, CLI::App&, const CommandContext&) {
    FileBytes bytes(pathFromUtf8(o.file), "file");
    Package package = packageOf(bytes.view(), pathFromUtf8(o.file));
    std::string_view payload = package.payload;
    fs::path root = pathFromUtf8(o.directory);
    std::error_code error;
    fs::file_status status = fs::status(root, error);
    bool exists = fs::exists(status);
    if (exists && !fs::is_directory(status)) {
        throw PackError("the extraction folder " + displayPath(root) + " exists and is not a folder");
    }
    if (exists && !fs::is_empty(root, error) && !o.force) {
        throw PackError("the extraction folder " + displayPath(root) + " is not empty; --force writes the extracted "
                        "files into it");
    }
    fs::path absolute = fs::absolute(root);
    fs::path made = absolute;  // the outermost folder this run makes, removed again on failure
    while (!exists && !fs::exists(made.parent_path(), error) && made.has_relative_path()) made = made.parent_path();
    try {
        fs::create_directories(absolute.parent_path());
        TemporaryFolder staging(exists ? absolute / ".quorlin-extract" : absolute);
        ExtractedFile file;
        VerifiedPayload verified = verifyPayload(
            payload, 0, [&](const EntryInfo& entry) { file.open(staging.path(), extractedPath(staging.path(), entry.name)); },
            [&](std::string_view data) { file.write(data); });
        file.close();
        markExecutables(staging.path(), verified.entries, package);
        if (exists) moveInto(staging.path(), root, verified.entries);
        else staging.commit();
        if (!o.quiet) {
            fprintf(stderr, "quorlin-pack: %s: %" PRIu64 " files, %" PRIu64 " bytes, every CRC-32 checked\n",
                    displayPath(root).c_str(), verified.files, verified.bytes);
        }
    } catch (...) {
        if (!exists) fs::remove_all(made, error);
        throw;
    }
    return 0;
}

}  // namespace

Command extractCommand() { return makeCommand<ExtractOptions>("extract", addOptions, run); }

}  // namespace quorlin
