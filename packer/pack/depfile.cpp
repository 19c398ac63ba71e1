#include "depfile.h"

#include <cstring>

#include "../os/system.h"
#include "../text/display_text.h"
#include "../text/pack_error.h"
#include "output_file.h"

namespace quorlin {

namespace fs = std::filesystem;

// What GNU make and Ninja, the two readers of this rule, cannot both read
// as one file name, whatever the escape: the reason, or null. Found by
// reading rules with both: make takes ';' as the start of a recipe, '=' as a
// variable assignment, '*', '?' and '[' as a wildcard; Ninja ends a name at
// '|', '&', '<', '>', '^', quotes, backticks, '*', '?' and control
// characters, and has no escape for them.
static const char* unreadable(unsigned char c) {
    if (c < 0x20 || c == 0x7f) return "it holds a control character (a line break, a tab)";
    if (c == ';') return "GNU make would read what follows ';' as a command to run";
    if (c == '=') return "GNU make would read '=' as a variable assignment";
    if (c == '*' || c == '?' || c == '[') return "GNU make would read '*', '?' and '[' as a wildcard";
    if (strchr("|&<>^'\"`", c)) return "Ninja would end the name at it (|, &, <, >, ^, quotes and backticks)";
    return nullptr;
}

[[noreturn]] static void refuse(const fs::path& path, const std::string& reason) {
    throw PackError("cannot name " + displayPath(path) + " in a dependency file: " + reason);
}

// A path that begins at a root stays as given: under Wine, the Windows
// packer given /work/app would otherwise write Z:/work/app, which the Linux
// build tool that ran it could not find.
static std::string escaped(const fs::path& path, bool isOutput, bool asGiven = false) {
    fs::path whole = (path.has_root_directory() || asGiven ? path : fs::absolute(path)).lexically_normal();
    std::string text = pathTextForBuildTools(whole);
    // A Windows drive's colon is left as compilers leave it: the build tools
    // of that system read it as part of the name.
    size_t drive = whole.has_root_name() ? pathTextForBuildTools(whole.root_name()).size() : 0;
    // make takes "NAME(MEMBER)" for a member of an archive; a folder is
    // named by "/." after it instead, which both tools read as the folder.
    std::error_code error;
    if (!text.empty() && text.back() == ')' && text.find('(') != std::string::npos) {
        if (!fs::is_directory(path, error)) refuse(path, "GNU make would read a name ending in (...) as an archive member");
        text += "/.";
    }
    // In a target, make takes '%' for a pattern.
    if (isOutput && text.find('%') != std::string::npos) refuse(path, "GNU make would read '%' in it as a pattern");
    // A backslash is an ordinary character in a Linux name: those just before
    // a space are doubled, as compilers do, which both tools read back;
    // before the other escaped characters, or last, the two read it
    // differently.
    std::string out;
    size_t backslashes = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (const char* reason = unreadable((unsigned char)c)) refuse(path, reason);
        bool colon = c == ':' && i >= drive;
        if (backslashes > 0 && (c == '#' || c == '$' || colon)) {
            refuse(path, std::string("GNU make and Ninja read a backslash before '") + c + "' differently");
        }
        // Ninja reads a colon before a space or the end as the rule's own.
        if (colon && i + 1 == text.size()) refuse(path, "Ninja would read a ':' at its end as the rule's");
        if (c == ' ') out.append(backslashes, '\\');
        if (c == ' ' || c == '#' || colon) out += '\\';
        if (c == '$') out += '$';
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out += c;
    }
    if (backslashes > 0) refuse(path, "GNU make and Ninja would read a backslash at its end as an escape");
    return out;
}

std::string dependencyRule(const fs::path& output, const std::vector<fs::path>& inputs, bool targetAsGiven) {
    std::string rule = escaped(output, true, targetAsGiven) + ":";
    for (const fs::path& input : inputs) rule += " \\\n  " + escaped(input, false);
    return rule + "\n";
}

void writeDependencyFile(const fs::path& file, const std::string& rule) { writeOutputFile(file, rule, false); }

}  // namespace quorlin
