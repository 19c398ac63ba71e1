// --exclude PATTERN: globs on a file's path below the application folder.
#pragma once
#include <string>
#include <vector>

namespace quorlin {

// '/' separates folders (a '\' in a pattern is taken as '/'); '*' matches
// any run of characters within one name, '?' one character, '**' any number
// of whole folders. A pattern without '/' matches a name in any folder
// ("*.pdb"), one with '/' the path from the folder's top ("docs/*.md",
// "**/cache/**"); a leading '/' anchors one name at the top ("/logs"). A
// pattern that matches a folder leaves out all below it
// ("logs"). Case is ignored, as on Windows, where the names will live.
class ExcludePatterns {
public:
    explicit ExcludePatterns(const std::vector<std::string>& patterns);
    // name: the entry's name as stored, with '\' between folders.
    bool excludes(const std::u16string& name) const;
    // The first pattern that excludes name, for messages.
    const std::string* matching(const std::u16string& name) const;

private:
    struct Pattern {
        std::string text;
        std::u16string folded;
        bool anywhere;  // no '/': tried against every name in the path
    };
    std::vector<Pattern> patterns_;
};

}  // namespace quorlin
