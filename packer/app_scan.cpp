/*
 * Lists the regular files below an application folder as pack entries, the main program first. The
 * main program's path is checked before the recursive walk, then spelled with backslashes as the
 * walk spells its names, so that it can be found among them by plain comparison. What cannot be
 * packed faithfully ends the scan with a PackError instead of being skipped.
 */
#include "app_scan.h"

#include <algorithm>

namespace quorlin {

namespace fs = std::filesystem;

constexpr int MAX_DEPTH = 256;  // deeper than any name the launcher accepts; stops link loops

static std::u16string componentName(const fs::path& path) {
#ifdef _WIN32
    return path.filename().u16string();
#else
    // On Linux a backslash is an ordinary character of a file name; in the
    // payload it would split the name, so it is refused.
    std::string name = path.filename().string();
    if (name.find('\\') != std::string::npos) {
        throw PackError("file name '" + displayPath(path) + "' holds a backslash, which Windows reads as a separator");
    }
    return toUtf16(name);
#endif
}

static void walk(const fs::path& directory, const std::u16string& prefix, int depth, std::vector<PackEntry>& out) {
    if (depth > MAX_DEPTH) throw PackError("folder nesting too deep (a link loop?) at " + displayPath(directory));
    std::vector<std::pair<std::u16string, fs::path>> files, directories;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        // A link is packed as what it points to; a dangling one has neither accepted type and is
        // refused below.
        fs::file_status status = it->status();  // follows links
        std::u16string name = componentName(it->path());
        if (fs::is_regular_file(status)) files.emplace_back(name, it->path());
        else if (fs::is_directory(status)) directories.emplace_back(name, it->path());
        else throw PackError(displayPath(it->path()) + " is neither a regular file nor a folder");
    }
    // A listing that fails midway also ends the loop, so without this test a partial folder would
    // pass as complete.
    if (error) throw PackError("cannot list " + displayPath(directory) + ": " + error.message());
    // Directory iteration has no specified order; sorting by name gives the same folder the same
    // entry order each time.
    std::sort(files.begin(), files.end());
    std::sort(directories.begin(), directories.end());
    for (auto& [name, path] : files) out.push_back({prefix + name, path, std::nullopt});
    // A folder's own files precede those of its subfolders: z.txt comes before a\b.txt. An empty
    // folder leaves no entry.
    for (auto& [name, path] : directories) walk(path, prefix + name + u"\\", depth + 1, out);
}

static std::u16string payloadName(const fs::path& relative) {
    std::u16string name;
    for (const fs::path& part : relative) {
        if (!name.empty()) name += u'\\';
        name += part.u16string();
    }
    return name;
}

std::vector<PackEntry> scanApplication(const fs::path& folder, const fs::path& mainProgram) {
    if (!fs::is_directory(folder)) throw PackError("application folder " + displayPath(folder) + " does not exist");
    // Normalizing first leaves ".." only at the front, where one test finds it: bin/../app.exe
    // becomes app.exe, while bin/../../app.exe becomes ../app.exe and is refused.
    fs::path mainRelative = mainProgram.lexically_normal();
    if (mainRelative.is_absolute() || mainRelative.empty() || *mainRelative.begin() == "..") {
        throw PackError("main program " + displayPath(mainProgram) + " must be a path inside the application folder");
    }
    if (!fs::is_regular_file(folder / mainRelative)) {
        throw PackError("main program " + displayPath(mainProgram) + " is not a file in " + displayPath(folder));
    }
    std::vector<PackEntry> walked;
    walk(folder, u"", 0, walked);
    std::u16string mainName = payloadName(mainRelative);
    auto main = std::find_if(walked.begin(), walked.end(), [&](const PackEntry& e) { return e.name == mainName; });
    // The comparison is exact, so on a file system that ignores case a name typed in another case
    // passes the file check above and ends here.
    if (main == walked.end()) throw PackError("main program " + displayPath(mainProgram) + " was not found in the walk");
    std::vector<PackEntry> entries;
    // Copied before the erase, which invalidates the iterator. Build takes the front entry as the
    // main program.
    entries.push_back(*main);
    walked.erase(main);
    entries.insert(entries.end(), walked.begin(), walked.end());
    return entries;
}

}  // namespace quorlin
