/*
 * Decides whether a file's path matches one of a list of globs. The constructor brings each
 * pattern into one form (case folded, '/' between folders) and matching() does the same to the
 * path, so match() can compare code units directly. matching() tries a pattern on the path's
 * leading folders as well as on the whole path, which is how a pattern for a folder covers what
 * lies below it.
 */
#include "exclude_pattern.h"

#include <algorithm>

#include "payload_writer.h"

namespace quorlin {

namespace {

// Glob matching with backtracking; paths are short, so plain recursion will do.
bool match(std::u16string_view pattern, std::u16string_view path) {
    while (!pattern.empty()) {
        if (pattern.substr(0, 2) == u"**") {
            std::u16string_view rest = pattern.substr(2);
            bool wholeFolders = !rest.empty() && rest[0] == u'/';
            if (wholeFolders) rest.remove_prefix(1);
            if (rest.empty()) return true;
            for (size_t at = 0; at <= path.size(); at++) {
                bool boundary = !wholeFolders || at == 0 || path[at - 1] == u'/';
                if (boundary && match(rest, path.substr(at))) return true;
            }
            return false;
        }
        if (pattern[0] == u'*') {
            for (size_t at = 0; at <= path.size(); at++) {
                if (match(pattern.substr(1), path.substr(at))) return true;
                // The position of the '/' itself has been tried by now, so '*' may end before it
                // but never takes it in.
                if (at < path.size() && path[at] == u'/') break;
            }
            return false;
        }
        if (path.empty()) return false;
        bool one = pattern[0] == u'?' ? path[0] != u'/' : pattern[0] == path[0];
        if (!one) return false;
        pattern.remove_prefix(1);
        path.remove_prefix(1);
    }
    return path.empty();
}

}  // namespace

ExcludePatterns::ExcludePatterns(const std::vector<std::string>& patterns) {
    for (const std::string& text : patterns) {
        std::u16string folded = foldCase(toUtf16(text));
        std::replace(folded.begin(), folded.end(), u'\\', u'/');
        while (folded.size() > 1 && folded.back() == u'/') folded.pop_back();  // "logs/": the folder
        while (folded.size() > 1 && folded.substr(0, 2) == u"./") folded.erase(0, 2);
        // Decided after a trailing '/' is gone and before a leading one goes: "logs/" is still
        // tried in any folder, while "/logs" keeps its anchor, though both end up as "logs".
        bool anywhere = folded.find(u'/') == std::u16string::npos;
        // "/logs": anchored at the folder's top, as in a .gitignore file.
        while (folded.size() > 1 && folded[0] == u'/') folded.erase(0, 1);
        patterns_.push_back({text, folded, anywhere});
    }
}

const std::string* ExcludePatterns::matching(const std::u16string& name) const {
    if (patterns_.empty()) return nullptr;
    std::u16string path = foldCase(name);
    std::replace(path.begin(), path.end(), u'\\', u'/');
    for (const Pattern& pattern : patterns_) {
        // The path itself and each folder above it, and with a pattern
        // without '/', each name on its own.
        for (size_t end = 0;; end++) {
            // For "a/b/c.txt" the prefixes are "a", "a/b" and the whole path; for the last, end is
            // npos and substr takes everything.
            end = path.find(u'/', end);
            std::u16string_view prefix = std::u16string_view(path).substr(0, end);
            if (pattern.anywhere) {
                size_t start = prefix.rfind(u'/');
                prefix.remove_prefix(start == std::u16string_view::npos ? 0 : start + 1);
            }
            if (match(pattern.folded, prefix)) return &pattern.text;
            if (end == std::u16string::npos) break;
        }
    }
    return nullptr;
}

bool ExcludePatterns::excludes(const std::u16string& name) const { return matching(name) != nullptr; }

}  // namespace quorlin
