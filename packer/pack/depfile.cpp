#include "depfile.h"

#include "../os/system.h"
#include "../text/display_text.h"
#include "../text/pack_error.h"
#include "output_file.h"

namespace quorlin {

namespace fs = std::filesystem;

// A path that begins at a root stays as given: under Wine, the Windows
// packer given /work/app would otherwise write Z:/work/app, which the Linux
// build tool that ran it could not find.
static std::string escaped(const fs::path& path) {
    fs::path whole = (path.has_root_directory() ? path : fs::absolute(path)).lexically_normal();
    std::string text = pathTextForBuildTools(whole);
    if (text.find_first_of("\n\r") != std::string::npos) {
        throw PackError("cannot name " + displayPath(path) + " in a dependency file: it holds a line break");
    }
    // A backslash is an ordinary character in a Linux name: only those just
    // before an escaped character are doubled, as compilers do, so that a
    // make reads the path back as it was.
    std::string out;
    size_t backslashes = 0;
    for (char c : text) {
        if (c == ' ' || c == '#') {
            out.append(backslashes, '\\');
            out += '\\';
        }
        if (c == '$') out += '$';
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out += c;
    }
    return out;
}

std::string dependencyRule(const fs::path& output, const std::vector<fs::path>& inputs) {
    std::string rule = escaped(output) + ":";
    for (const fs::path& input : inputs) rule += " \\\n  " + escaped(input);
    return rule + "\n";
}

void writeDependencyFile(const fs::path& file, const fs::path& output, const std::vector<fs::path>& inputs) {
    writeOutputFile(file, dependencyRule(output, inputs), false);
}

}  // namespace quorlin
