/*
 * Turns an application folder into the ordered list of entries to pack, with the main program
 * first. scanApplication checks the two paths, has walkFolder descend from the root, then finds
 * the main program among the collected entries and moves it to the front. One Walk is shared by
 * the whole recursion and gathers entries and folders as it goes. A link or file that cannot be
 * packed ends the scan with a PackError.
 */
#include "app_scan.h"

#include <algorithm>
#include <set>

#include "../os/system.h"
#include "../text/display_text.h"
#include "../text/nearest_name.h"

namespace quorlin {

namespace fs = std::filesystem;

// Compares whole components, so /app holds /app/bin but not /application, and a path is inside
// itself. Links and ".." are not resolved here: pass canonical paths.
bool isInside(const fs::path& root, const fs::path& path) {
    auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

struct Walk {
    fs::path root;                 // canonical
    std::set<fs::path> ancestors;  // canonical folders on the way down: a link back to one is a loop
    std::vector<PackEntry> out;
    std::vector<ScannedFolder> folders;
};

// A link is followed only while it stays inside the folder: otherwise a file
// from elsewhere (a key, a password file) would ship without a word.
static void checkLink(const Walk& walk, const fs::path& link) {
    std::error_code error;
    // Resolves the whole chain, so a link to another link is judged by where it finally ends.
    fs::path target = fs::canonical(link, error);
    if (error) {
        throw PackError("link " + displayPath(link) + " leads to " + displayPath(fs::read_symlink(link, error)) +
                        ", which does not exist");
    }
    if (!isInside(walk.root, target)) {
        throw PackError("link " + displayPath(link) + " leads to " + displayPath(target) +
                        ", outside the application folder; copy the file into the folder instead");
    }
}

// Adds a folder's own files first, then descends into its subfolders. The prefix is empty at the
// root and otherwise ends in a backslash, so names are made by plain joining: "bin\" and "a.dll"
// give "bin\a.dll".
static void walkFolder(Walk& walk, const fs::path& directory, const std::u16string& prefix) {
    // Each level adds at least a backslash to the prefix, so this limit also bounds the depth of
    // the recursion.
    if (prefix.size() > MAX_NAME_UNITS) {
        throw PackError("names below " + displayPath(directory) + " are longer than the " +
                        std::to_string(MAX_NAME_UNITS) + " UTF-16 units the launcher reads");
    }
    fs::path canonical = fs::canonical(directory);
    if (!walk.ancestors.insert(canonical).second) {
        throw PackError("link " + displayPath(directory) + " leads back to a folder that holds it (a loop)");
    }
    // Recorded without the trailing backslash: "bin\" becomes "bin", and the root stays empty.
    walk.folders.push_back({prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1), directory});
    std::vector<std::pair<std::u16string, fs::path>> files, directories;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::u16string name = entryComponentName(it->path());
        if (it->is_symlink()) checkLink(walk, it->path());
        fs::file_status status = it->status();  // follows links
        if (fs::is_regular_file(status)) files.emplace_back(name, it->path());
        else if (fs::is_directory(status)) directories.emplace_back(name, it->path());
        else throw PackError(displayPath(it->path()) + " is neither a regular file nor a folder");
    }
    // A failed increment also ends the loop, so this test is what tells a broken listing from a
    // finished one.
    if (error) throw PackError("cannot list " + displayPath(directory) + ": " + error.message());
    // The system lists a folder in no promised order; sorting makes the same folder give the same
    // list each time.
    std::sort(files.begin(), files.end());
    std::sort(directories.begin(), directories.end());
    for (auto& [name, path] : files) walk.out.push_back({prefix + name, path, std::nullopt});
    for (auto& [name, path] : directories) walkFolder(walk, path, prefix + name + u"\\");
    // Only folders on the current way down may stay in the set; otherwise a second link to the
    // same folder, beside the first, would be taken for a loop.
    walk.ancestors.erase(canonical);
}

// "; did you mean 'bin/app.exe'?" for the entry nearest to a main program
// that is not there, or the one file of that name in another folder.
static std::string suggestion(const std::u16string& wanted, const std::vector<PackEntry>& entries) {
    auto slashes = [](std::u16string name) {
        std::replace(name.begin(), name.end(), u'\\', u'/');
        return toUtf8(name);
    };
    std::vector<std::string> names;
    for (const PackEntry& entry : entries) names.push_back(slashes(entry.name));
    std::optional<std::string> nearest = nearestName(slashes(wanted), names);
    if (!nearest) {
        // Without a backslash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
        // name.
        std::u16string file = foldCase(wanted.substr(wanted.rfind(u'\\') + 1));
        for (const PackEntry& entry : entries) {
            if (foldCase(entry.name.substr(entry.name.rfind(u'\\') + 1)) != file) continue;
            if (nearest) return "";  // several: no guess
            nearest = slashes(entry.name);
        }
    }
    return nearest ? "; did you mean '" + escapeBytes(*nearest) + "'?" : "";
}

std::vector<PackEntry> scanApplication(const fs::path& folder, const fs::path& mainProgram,
                                       std::vector<ScannedFolder>* folders) {
    if (!fs::is_directory(folder)) throw PackError("application folder " + displayPath(folder) + " does not exist");
    fs::path mainRelative = mainProgram.lexically_normal();
    // Tested after normalising: bin/../app.exe passes as app.exe, while bin/../../app.exe starts
    // with ".." and is refused. The root name test also catches C:app.exe, which Windows does not
    // count as absolute.
    if (mainRelative.is_absolute() || mainRelative.has_root_name() || mainRelative.empty() ||
        *mainRelative.begin() == "..") {
        throw PackError("main program " + displayPath(mainProgram) + " must be a path inside the application folder");
    }
    Walk walk;
    walk.root = fs::canonical(folder);
    walkFolder(walk, folder, u"");

    // Windows ignores case, so --main PROG.EXE names prog.exe; the name found
    // in the folder is the one stored.
    std::u16string mainName;
    for (const fs::path& part : mainRelative) {
        if (!mainName.empty()) mainName += u'\\';
        mainName += part.u16string();
    }
    std::vector<PackEntry>& walked = walk.out;
    // The exact spelling is tried first, so where app.exe and App.exe both exist the one asked for
    // is taken; ignoring case, the first match in walk order wins.
    auto main = std::find_if(walked.begin(), walked.end(), [&](const PackEntry& e) { return e.name == mainName; });
    if (main == walked.end()) {
        std::u16string folded = foldCase(mainName);
        main = std::find_if(walked.begin(), walked.end(), [&](const PackEntry& e) { return foldCase(e.name) == folded; });
    }
    if (main == walked.end()) {
        throw PackError("main program " + displayPath(mainProgram) + " is not a file in " + displayPath(folder) +
                        suggestion(mainName, walked));
    }
    std::vector<PackEntry> entries;
    // Copied before the erase, which makes the iterator invalid; the other entries keep their
    // order.
    entries.push_back(*main);
    walked.erase(main);
    entries.insert(entries.end(), walked.begin(), walked.end());
    if (folders) *folders = std::move(walk.folders);
    return entries;
}

}  // namespace quorlin
