/*
 * Turns the text of a TOML project file into a list of settings whose values are all strings,
 * checked against a table of known keys. The text is parsed whole, its top-level entries are put
 * in file order, and each is converted by the kind its key has in the table. The first fault ends
 * the work with a PackError, so a caller gets either the full list or none.
 */
#include "project_file.h"

#include <toml++/toml.h>

#include <algorithm>

#include "../text/display_text.h"
#include "../text/nearest_name.h"
#include "../text/pack_error.h"
#include "payload_reader.h"  // readWholeFile

namespace quorlin {

namespace fs = std::filesystem;

namespace {

// A TOML type as the message names it.
std::string typeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "text";
        case toml::node_type::integer: return "a whole number";
        case toml::node_type::floating_point: return "a number with a fraction";
        case toml::node_type::boolean: return "true or false";
        case toml::node_type::array: return "a list";
        case toml::node_type::table: return "a table";
        default: return "a date or time";
    }
}

std::string wanted(ValueKind kind) {
    switch (kind) {
        case ValueKind::Number: return "a whole number";
        case ValueKind::Flag: return "true or false";
        case ValueKind::List: return "a list of strings";
        // Text and Path both end here: in TOML a path is just a string.
        default: return "text";
    }
}

}  // namespace

std::vector<ProjectSetting> parseProjectFile(const std::string& text, const fs::path& file,
                                             const std::vector<ProjectKey>& keys) {
    const std::string where = displayPath(file);
    auto fault = [&](unsigned line, const std::string& message) {
        return PackError(where + ":" + std::to_string(line) + ": " + message);
    };
    toml::table table;
    try {
        table = toml::parse(text, toUtf8(file.u16string()));
    } catch (const toml::parse_error& error) {
        throw fault(error.source().begin.line, std::string(error.description()));
    }
    std::vector<std::string> names;
    for (const ProjectKey& key : keys) names.push_back(key.name);
    // A table keeps its keys in name order; they are taken in the file's,
    // so that the first fault reported is the first in the file.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    // These point into table's own keys and nodes, so table must stay alive and unchanged until
    // the loop below is done.
    for (const auto& [tomlKey, node] : table) entries.emplace_back(&tomlKey, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin.line < b.first->source().begin.line;
    });
    std::vector<ProjectSetting> settings;
    for (const auto& [tomlKey, nodePointer] : entries) {
        const toml::node& node = *nodePointer;
        const std::string name(tomlKey->str());
        const unsigned line = tomlKey->source().begin.line;
        auto known = std::find_if(keys.begin(), keys.end(), [&](const ProjectKey& key) { return key.name == name; });
        if (known == keys.end()) {
            std::string message = "unknown key '" + escapeBytes(name) + "'";
            if (auto nearest = nearestName(name, names)) message += "; did you mean '" + *nearest + "'?";
            throw fault(line, message);
        }
        // Reads known, so it may be called only after the check above has ruled out keys.end().
        auto wrongType = [&] {
            return fault(line, name + " takes " + wanted(known->kind) + ", not " + typeName(node));
        };
        ProjectSetting setting{name, {}, line};
        switch (known->kind) {
            case ValueKind::Text:
            case ValueKind::Path: {
                const auto* value = node.as_string();
                if (!value) throw wrongType();
                std::string text = value->get();
                // Taken from the file's folder, as a file written there means
                // it; an empty value is left for the option's own check.
                if (known->kind == ValueKind::Path && !text.empty()) {
                    // With the file at proj/quorlin.toml, "dist" becomes "dist" under proj. An
                    // absolute value replaces the folder, and a bare file name has an empty
                    // parent, which leaves a relative value relative. Nothing is normalised, so
                    // ".." parts stay.
                    text = toUtf8((file.parent_path() / pathFromUtf8(text)).u16string());
                }
                setting.values = {text};
                break;
            }
            case ValueKind::Number:
                if (!node.is_integer()) throw wrongType();
                // Written anew in decimal: 0x10 gives "16" and 1_000 gives "1000". A value of 3.0
                // is a fraction to TOML and was refused above; the range is not checked here.
                setting.values = {std::to_string(node.as_integer()->get())};
                break;
            case ValueKind::Flag:
                if (!node.is_boolean()) throw wrongType();
                setting.values = {node.as_boolean()->get() ? "true" : "false"};
                break;
            case ValueKind::List:
                if (!node.is_array()) throw wrongType();
                // An empty list leaves values empty, unlike an empty text, which gives one empty
                // string. A bad item is reported at its own line, which in a list over several
                // lines is not the key's.
                for (const toml::node& item : *node.as_array()) {
                    if (!item.is_string()) {
                        throw fault(item.source().begin.line, name + " takes a list of strings, not " + typeName(item));
                    }
                    setting.values.push_back(item.as_string()->get());
                }
                break;
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

std::vector<ProjectSetting> readProjectFile(const fs::path& file, const std::vector<ProjectKey>& keys) {
    return parseProjectFile(readWholeFile(file, "project file"), file, keys);
}

}  // namespace quorlin
