#include "project_init.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "../pe/main_program.h"
#include "../pe/pe_resources.h"
#include "../pe/version_resource.h"
#include "../text/display_text.h"
#include "../text/pack_error.h"
#include "build_identity.h"  // DEFAULT_KEEP_VERSIONS
#include "linux_image.h"     // isElfX64Program
#include "package_info.h"    // readVersionResource
#include "payload_reader.h"  // readWholeFile
#include "payload_writer.h"  // PackOptions
#include "unpack_dir.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

std::string tomlString(const std::string& text) {
    std::ostringstream out;
    out << toml::value<std::string>(text);
    return out.str();
}

// A comment wrapped to 78 columns.
std::string comment(const std::string& text) {
    std::string out, line = "#";
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find(' ', start), text.size());
        std::string word = text.substr(start, end - start);
        if (line.size() > 1 && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line = "#";
        }
        line += " " + word;
        start = end + 1;
    }
    return out + line + "\n";
}

// The .exe files at the folder's top, in name order.
std::vector<fs::path> programsAtTop(const fs::path& app) {
    std::error_code error;
    if (!fs::is_directory(app, error)) throw PackError("the application folder " + displayPath(app) + " is not a folder");
    std::vector<fs::path> programs;
    for (const fs::directory_entry& entry : fs::directory_iterator(app)) {
        std::u16string extension = foldCase(entry.path().extension().u16string());
        if (extension == foldCase(u".exe") && entry.is_regular_file(error)) programs.push_back(entry.path());
    }
    std::sort(programs.begin(), programs.end());
    return programs;
}

// The x86-64 Linux programs at the folder's top, in name order: what a
// Linux application folder has in place of its .exe. Shared libraries
// (name.so, name.so.1) are ELF files too, and left out by their names.
std::vector<fs::path> linuxProgramsAtTop(const fs::path& app) {
    std::vector<fs::path> programs;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(app)) {
        std::string name = toUtf8(entry.path().filename().u16string());
        if (!entry.is_regular_file(error) || name.find(".so") != std::string::npos) continue;
        std::string head(64, '\0');
        std::ifstream file(entry.path(), std::ios::binary);
        file.read(head.data(), (std::streamsize)head.size());
        head.resize((size_t)file.gcount());
        if (isElfX64Program(head)) programs.push_back(entry.path());
    }
    std::sort(programs.begin(), programs.end());
    return programs;
}

// What init takes of a node project's package.json: its top-level strings
// name, version and main, and bin (a string, or the first of its object's).
struct NodePackage {
    std::string name, version, main, bin;
};

// A small reader of the one JSON document: the top-level members kept when
// they are strings (bin's first member too), every other value skipped.
// Returns none for a file that is not a JSON object.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}
    std::optional<NodePackage> package() {
        NodePackage package;
        if (!object([&](const std::string& key, int depth) {
                if (depth != 0) return false;
                std::string* field = key == "name" ? &package.name : key == "version" ? &package.version
                                   : key == "main" ? &package.main : key == "bin" ? &package.bin : nullptr;
                if (!field) return false;
                if (peek() == '"') return string(field);
                if (key == "bin" && peek() == '{') {  // {"command": "path", ...}: the first command's
                    return object([&](const std::string&, int) {
                        return peek() == '"' && package.bin.empty() && string(&package.bin);
                    }, 1);
                }
                return false;
            }, 0)) {
            return std::nullopt;
        }
        return package;
    }

private:
    // Calls member(key, depth) at each member's value; when it returns
    // false, the value is skipped here.
    template <typename Member>
    bool object(Member member, int depth) {
        if (peek() != '{') return false;
        at_++;
        if (peek() == '}') return ++at_, true;
        while (true) {
            std::string key;
            if (peek() != '"' || !string(&key) || peek() != ':') return false;
            at_++;
            size_t before = at_;
            if (!member(key, depth)) {
                at_ = before;
                if (!skip()) return false;
            }
            char next = peek();
            at_++;
            if (next == '}') return true;
            if (next != ',') return false;
        }
    }
    char peek() {
        while (at_ < text_.size() && strchr(" \t\r\n", text_[at_])) at_++;
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    // A string; \uXXXX and the other escapes are kept as written, except
    // for \" and \\, which paths and names may hold.
    bool string(std::string* out) {
        at_++;
        while (at_ < text_.size() && text_[at_] != '"') {
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
                at_++;
                if (text_[at_] != '"' && text_[at_] != '\\' && text_[at_] != '/') *out += '\\';
            }
            *out += text_[at_++];
        }
        return at_++ < text_.size();
    }
    bool skip() {
        char first = peek();
        std::string ignored;
        if (first == '"') return string(&ignored);
        if (first == '{') return object([](const std::string&, int) { return false; }, 1);
        if (first == '[') {
            at_++;
            if (peek() == ']') return ++at_, true;
            while (true) {
                if (!skip()) return false;
                char next = peek();
                at_++;
                if (next == ']') return true;
                if (next != ',') return false;
            }
        }
        size_t start = at_;  // a number, true, false or null
        while (at_ < text_.size() && !strchr(",}] \t\r\n", text_[at_])) at_++;
        return at_ > start;
    }
    std::string_view text_;
    size_t at_ = 0;
};

// The package's name as one folder name: a scope ("@scope/tool") dropped.
std::string packageName(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The identity keys from the main program's version resource, by the
// strings that carry them.
const std::pair<const char*, const char16_t*> IDENTITY_STRINGS[] = {
    {"company", u"CompanyName"},
    {"product", u"ProductName"},
    {"description", u"FileDescription"},
    {"copyright", u"LegalCopyright"},
};

}  // namespace

std::string initialProjectFile(const fs::path& app, const std::string& appText, const std::vector<ProjectKey>& keys) {
    std::vector<fs::path> programs = programsAtTop(app);
    // A folder without a Windows program: its Linux one, whose output has no
    // .exe.
    bool forLinux = false;
    if (programs.empty()) {
        programs = linuxProgramsAtTop(app);
        forLinux = !programs.empty();
    }
    // A node application: node (or node.exe) runs the package's own script,
    // and the package, not node, gives the name and version.
    std::optional<NodePackage> node;
    std::error_code error;
    if (fs::is_regular_file(app / "package.json", error)) {
        node = JsonReader(readWholeFile(app / "package.json", "package.json")).package();
        for (const char* runtime : {"node.exe", "node"}) {
            if (node && fs::is_regular_file(app / runtime, error)) {
                forLinux = std::string(runtime) == "node";
                programs = {app / runtime};
                break;
            }
        }
    }
    std::map<std::string, std::string> set;  // key: its value, quoted
    std::string text =
        "# What `quorlin-pack build` packs, and how: run it in this folder with no\n"
        "# APP_DIR. Each key is the build option of the same name; an option given\n"
        "# on the command line wins over the file's. Relative paths are taken from\n"
        "# this file's folder.\n\n";
    set["app"] = tomlString(appText);
    text += "app = " + set["app"] + "\n";
    std::u16string name;
    if (programs.size() == 1) {
        std::string main = toUtf8(programs[0].filename().u16string());
        name = forLinux ? programs[0].filename().u16string() : programs[0].stem().u16string();
        if (node && !packageName(node->name).empty()) name = toUtf16(packageName(node->name));
        set["main"] = tomlString(main);
        set["name"] = tomlString(toUtf8(name));
        set["output"] = tomlString(toUtf8(name) + (forLinux ? "" : ".exe"));
        text += "main = " + set["main"] + "\n";
        text += "name = " + set["name"] + "\n";
        text += "output = " + set["output"] + "\n";
        if (node && !(node->bin.empty() && node->main.empty())) {
            // The script node runs, below the unpack directory.
            std::string script = node->bin.empty() ? node->main : node->bin;
            if (script.rfind("./", 0) == 0) script = script.substr(2);
            if (!forLinux) std::replace(script.begin(), script.end(), '/', '\\');
            set["arg"] = "[" + tomlString(std::string("{APP_DIR}") + (forLinux ? "/" : "\\") + script) + "]";
            text += "arg = " + set["arg"] + "\n";
        }
    } else {
        std::string found = programs.empty() ? "no .exe and no Linux program"
                            : std::to_string(programs.size()) + (forLinux ? " Linux programs" : " .exe files");
        text += "# main = \"\"  (" + found + " at the top of the folder: name the main program, relative to app)\n";
        set["main"] = "";
    }
    ExecutionLevel level = ExecutionLevel::AsInvoker;  // the main program's, which build takes by default
    if (node) {
        // node's own version resource names node, not the application.
        text += "\n# From package.json:\n";
        std::string version = node->version.substr(0, node->version.find_first_of("-+"));
        if (std::count(version.begin(), version.end(), '.') == 2 &&
            version.find_first_not_of("0123456789.") == std::string::npos) {
            set["file-version"] = tomlString(version);
            text += "file-version = " + set["file-version"] + "\n";
        }
        if (!node->name.empty()) {
            set["product"] = tomlString(node->name);
            text += "product = " + set["product"] + "\n";
        }
    } else if (forLinux) {
        text += "\n# A Linux program carries no version resource: the identity fields below are\n"
                "# for Windows executables alone.\n";
    } else if (programs.size() == 1) {
        std::optional<VersionFields> version;
        std::string unread;
        try {
            const std::string image = readWholeFile(programs[0], "main program");
            for (const ResourceView& resource : programResourceViews(image)) {
                if (resource.type.id == RT_VERSION_ID && !resource.type.isName()) version = readVersionResource(resource.data);
            }
            std::optional<ManifestRights> rights = programRights(image);
            if (rights && rights->fault.empty()) level = rights->level;
        } catch (const PackError& error) {
            unread = error.what();
        }
        if (version) {
            text += "\n# From the version resource of " + toUtf8(programs[0].filename().u16string()) + ":\n";
            set["file-version"] = tomlString(version->fileVersion);
            text += "file-version = " + set["file-version"] + "\n";
            for (const auto& [key, string] : IDENTITY_STRINGS) {
                for (const auto& [carried, value] : version->strings) {
                    if (carried == string && !value.empty()) {
                        set[key] = tomlString(toUtf8(value));
                        text += std::string(key) + " = " + set[key] + "\n";
                    }
                }
            }
        } else {
            text += "\n# The main program carries no version resource" + (unread.empty() ? "" : " (" + unread + ")") +
                    ": the identity fields below are yours to fill in.\n";
        }
    }
    // The defaults the packer uses when a key is left out.
    std::map<std::string, std::string> defaults = {
        {"level", std::to_string(PackOptions().level)},
        {"threads", std::to_string(std::max(1u, std::thread::hardware_concurrency()))},
        {"keep-versions", std::to_string(DEFAULT_KEEP_VERSIONS)},
        {"execution-level", tomlString(executionLevelName(level))},
        {"unpack-dir", tomlString(toUtf8(defaultUnpackTemplate(name.empty() ? u"NAME" : name)))},
    };
    text += "\n# The other options, at their defaults.\n";
    for (const ProjectKey& key : keys) {
        if (set.count(key.name)) continue;
        std::string value = defaults.count(key.name) ? defaults[key.name]
                            : key.kind == ValueKind::Flag ? "false"
                            : key.kind == ValueKind::List ? "[]"
                                                          : "\"\"";
        text += "\n" + comment(key.help) + "# " + key.name + " = " + value + "\n";
    }
    return text;
}

}  // namespace quorlin
