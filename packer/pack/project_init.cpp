#include "project_init.h"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "../pe/main_program.h"
#include "../pe/pe_resources.h"
#include "../pe/version_resource.h"
#include "../text/display_text.h"
#include "../text/pack_error.h"
#include "build_identity.h"  // DEFAULT_KEEP_VERSIONS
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
        name = programs[0].stem().u16string();
        set["main"] = tomlString(main);
        set["name"] = tomlString(toUtf8(name));
        set["output"] = tomlString(toUtf8(name) + ".exe");
        text += "main = " + set["main"] + "\n";
        text += "name = " + set["name"] + "\n";
        text += "output = " + set["output"] + "\n";
    } else {
        std::string found = programs.empty() ? "no .exe" : std::to_string(programs.size()) + " .exe files";
        text += "# main = \"\"  (" + found + " at the top of the folder: name the main program, relative to app)\n";
        set["main"] = "";
    }
    ExecutionLevel level = ExecutionLevel::AsInvoker;  // the main program's, which build takes by default
    if (programs.size() == 1) {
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
