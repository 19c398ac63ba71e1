/*
 * Gathers what a packed file says about itself and prints it as JSON members or as aligned text. A
 * bare payload yields its sizes and build identity and stops there; for an executable one pass
 * over the resources fills most fields, and the entry index, manifest and signature follow. A
 * malformed version, splash or application resource leaves its field empty instead of failing the
 * whole read. The name is settled last, from the best source that has one. Both printers work from
 * the finished record alone and read no file bytes.
 */
#include "package_info.h"

#include <algorithm>
#include <cinttypes>
#include <fstream>

#include "../../payload/build_record_format.h"
#include "../../payload/payload_format.h"
#include "../../payload/splash_image.h"
#include "../pe/pe_header.h"
#include "../pe/pe_resources.h"
#include "../pe/version_resource.h"
#include "../text/display_text.h"
#include "build_identity.h"
#include "fixed_arguments.h"
#include "launcher_image.h"
#include "payload_reader.h"
#include "unpack_dir.h"

namespace quorlin {

namespace {

// A node of the version tree: length, value length, type, key, then the
// value and the children, each on a 32-bit boundary.
struct VersionNode {
    // Offsets count from the start of the whole resource and not from the node, so aligning them
    // keeps the resource's own 32-bit boundaries. end is exclusive. valueLength counts 16-bit
    // characters when text is set, otherwise bytes.
    size_t at = 0, end = 0, valueAt = 0, valueLength = 0;
    bool text = false;
    std::u16string key;
};

// Rounds up to a multiple of four: 38 becomes 40 and 40 stays. The cast keeps the mask as wide as
// size_t, so high bits survive.
size_t align4(size_t value) { return (value + 3) & ~(size_t)3; }

// limit is the end of the enclosing node, or of the resource for the root, so a child cannot claim
// bytes outside its parent.
std::optional<VersionNode> versionNode(std::string_view bytes, size_t at, size_t limit) {
    if (at + 6 > limit) return std::nullopt;
    VersionNode node;
    node.at = at;
    node.end = at + get16(bytes, at);
    node.valueLength = get16(bytes, at + 2);
    node.text = get16(bytes, at + 4) == 1;
    // A length below 6 would not even cover the node's three header fields.
    if (node.end > limit || node.end < at + 6) return std::nullopt;
    size_t cursor = at + 6;
    // The key ends at its zero or at the node's end, whichever comes first.
    for (; cursor + 1 < node.end && get16(bytes, cursor) != 0; cursor += 2) node.key += (char16_t)get16(bytes, cursor);
    // For the root, the 15 characters of VS_VERSION_INFO end at 6 + 30 = 36, the zero takes two
    // more and 38 is aligned to 40. In a node without a value this can lie past end, so readers
    // compare it with end before using it.
    node.valueAt = align4(cursor + 2);
    return node;
}

// The children of a node, after its value.
std::vector<VersionNode> children(std::string_view bytes, const VersionNode& node) {
    std::vector<VersionNode> out;
    // A root value of 52 bytes at 40 puts the first child at 92.
    size_t cursor = align4(node.valueAt + (node.text ? 2 * node.valueLength : node.valueLength));
    while (cursor < node.end) {
        std::optional<VersionNode> child = versionNode(bytes, cursor, node.end);
        // A child that cannot be read ends the list but keeps those before it. The second test
        // makes sure the cursor moves on, without which the loop would not end.
        if (!child || child->end <= cursor) break;
        out.push_back(*child);
        cursor = align4(child->end);
    }
    return out;
}

// Each number packs two 16-bit parts, the upper one first: 0x00010002 and 0x00030004 give 1.2.3.4.
std::string versionText(uint32_t high, uint32_t low) {
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xFFFF);
}

}  // namespace

std::optional<VersionFields> readVersionResource(std::string_view bytes) {
    std::optional<VersionNode> root = versionNode(bytes, 0, bytes.size());
    // The fixed block, VS_FIXEDFILEINFO, is 52 bytes and opens with this signature. The stated
    // length and the room in the node are tested separately, because a node may state more than it
    // holds; only then are the fixed offsets below in range.
    if (!root || root->key != u"VS_VERSION_INFO" || root->valueLength < 52 || root->valueAt + 52 > root->end ||
        get32(bytes, root->valueAt) != 0xFEEF04BD) {
        return std::nullopt;
    }
    VersionFields fields;
    fields.fileVersion = versionText(get32(bytes, root->valueAt + 8), get32(bytes, root->valueAt + 12));
    fields.productVersion = versionText(get32(bytes, root->valueAt + 16), get32(bytes, root->valueAt + 20));
    // Strings lie three levels down: StringFileInfo, then one table per language, then the
    // entries. The tables are joined into one list, so a key can occur once for each language.
    for (const VersionNode& info : children(bytes, *root)) {
        if (info.key != u"StringFileInfo") continue;
        for (const VersionNode& table : children(bytes, info)) {
            for (const VersionNode& entry : children(bytes, table)) {
                std::u16string value;
                // The text runs to its zero or the node's end; the stated value length is not
                // consulted.
                for (size_t at = entry.valueAt; at + 1 < entry.end && get16(bytes, at) != 0; at += 2) {
                    value += (char16_t)get16(bytes, at);
                }
                fields.strings.emplace_back(entry.key, value);
            }
        }
    }
    return fields;
}

PackageInfo readPackageInfo(const std::filesystem::path& file) {
    FileBytes bytes(file, "file");
    return packageInfoOf(bytes.view(), packageOf(bytes.view(), file));
}

// bytes must be the same file the package was made from: sizes, subsystem and signature come from
// bytes, the rest from package.
PackageInfo packageInfoOf(std::string_view bytes, const Package& package) {
    PackageInfo info;
    info.fileBytes = bytes.size();
    info.payloadBytes = package.payload.size();
    if (!package.executable) {
        try {
            info.buildId = buildIdentityText(buildIdentity(package.payload));  // what a launcher carrying it would record
        } catch (const PackError&) {
            // A payload that does not decode has none; verify says why.
        }
        return info;
    }
    info.executable = true;
    // Resources of any language match, so a kind can turn up more than once. For the version the
    // last one decides, even when it cannot be read; a later splash, packer version or identity
    // replaces an earlier one only when it is valid.
    for (const ResourceView& resource : package.resources) {
        if (isType(resource, RT_GROUP_ICON_ID)) {
            info.icon = true;
        } else if (isRcdata(resource, SPLASH_RESOURCE_ID)) {
            SplashImage image;
            if (readSplashResource((const uint8_t*)resource.data.data(), resource.data.size(), &image)) {
                info.splash = {image.width, image.height};
            }
        } else if (isType(resource, RT_VERSION_ID)) {
            info.version = readVersionResource(resource.data);
        } else if (isRcdata(resource, MAKER_RESOURCE_ID)) {
            // Printable ASCII alone: the text goes into JSON and onto a terminal.
            if (resource.data.size() <= MAKER_VERSION_MAX && !resource.data.empty() &&
                std::all_of(resource.data.begin(), resource.data.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
                // A byte of 0x80 or more fails whether char is signed or not: as a negative number
                // it is below the space, as a positive one above 0x7F. A space fails too, so a
                // text such as "0.5.0 beta" is left out.
                info.packerVersion = std::string(resource.data);
            }
        } else if (isRcdata(resource, APPLICATION_RESOURCE_ID)) {
            ApplicationIdentity identity;
            if (parseApplicationResource((const uint8_t*)resource.data.data(), resource.data.size(), &identity)) {
                // Comes before both fallbacks below. They test whether a name is set and not
                // whether it has text, so an empty name recorded here also keeps them from
                // running.
                info.name = std::u16string(identity.name);
                info.buildId = buildIdentityText(identity.buildId);
            }
        }
    }
    info.entryIndex = package.entryIndex.has_value();
    if (package.entryIndex) {
        try {
            // Called only for what it throws; the result is dropped. A failure leaves the index
            // reported as present but not bound.
            readEntryIndex(*package.entryIndex, package.payload);  // well formed, and made for this payload
            info.entryIndexBound = true;
        } catch (const PackError&) {
        }
    }
    info.unpackTemplate = carriedUnpackTemplate(package.resources);
    // A Linux program has no subsystem: it shares its caller's terminal, as a
    // console program does; nor a manifest.
    info.elf = package.elf;
    // The order matters: peSubsystem expects a PE file and is not reached for an ELF one.
    info.console = package.elf || peSubsystem(bytes) == SUBSYSTEM_WINDOWS_CONSOLE;
    // The answer for a Windows executable without a manifest; one that has a manifest replaces it
    // below.
    if (!package.elf) info.executionLevel = ExecutionLevel::AsInvoker;
    if (const ResourceView* manifest = package.elf ? nullptr : processManifest(package.resources)) {
        ManifestRights rights = readManifestRights(manifest->data);
        info.manifestFault = rights.fault;
        if (rights.fault.empty()) info.executionLevel = rights.level;
        else info.executionLevel.reset();
    }
    info.fixedArguments = carriedFixedArguments(package.resources);
    info.signature = !package.elf && carriesSignature(bytes);
    // First fallback for the name. The loop does not stop at a match, so with several language
    // tables the last InternalName that is not empty wins.
    if (info.version && !info.name) {
        for (const auto& [key, value] : info.version->strings) {
            if (key == u"InternalName" && !value.empty()) info.name = value;
        }
    }
    const std::u16string defaultStart = u"{CACHE_DIR}\\Quorlin\\";
    // Second fallback: the template must be the default folder plus exactly one component.
    // {CACHE_DIR}\Quorlin\App gives App, while {CACHE_DIR}\Quorlin\App\1.0 gives no name. rfind
    // from position 0 tests the start only, without searching further.
    if (!info.name && info.unpackTemplate && info.unpackTemplate->rfind(defaultStart, 0) == 0 &&
        info.unpackTemplate->find(u'\\', defaultStart.size()) == std::u16string::npos) {
        info.name = info.unpackTemplate->substr(defaultStart.size());
    }
    return info;
}

namespace {

std::string json(const std::string& utf8) { return jsonString(toUtf16(utf8)); }

// key is written as it stands and value must already be JSON text. first is shared between calls
// and cleared here, which puts a comma before each member but the first.
std::string member(const char* key, const std::string& value, bool& first) {
    std::string out = (first ? "\"" : ", \"") + std::string(key) + "\": " + value;
    first = false;
    return out;
}

}  // namespace

// Returns the members without the enclosing braces, which the caller has to add.
std::string packageInfoJson(const PackageInfo& info) {
    bool first = true;
    std::string out;
    auto add = [&](const char* key, const std::string& value) { out += member(key, value, first); };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    add("kind", info.executable ? "\"executable\"" : "\"payload\"");
    add("name", info.name ? jsonString(*info.name) : "null");
    add("unpackDir", info.unpackTemplate ? jsonString(*info.unpackTemplate) : "null");
    // Left out altogether when unknown, unlike name and unpackDir, which then appear as null.
    if (info.buildId) add("buildId", json(*info.buildId));
    if (info.executable) add("packerVersion", info.packerVersion ? json(*info.packerVersion) : "null");
    if (info.executable) add("target", info.elf ? "\"linux-x64\"" : "\"windows-x64\"");
    if (info.executable) add("subsystem", info.console ? "\"console\"" : "\"windowed\"");
    // null for a Linux program, which has no manifest, and for a manifest
    // that is not well formed.
    if (info.executable) {
        add("executionLevel", info.executionLevel ? json(executionLevelName(*info.executionLevel)) : "null");
    }
    if (info.executable) {
        std::string arguments = "[";
        // The test on fixedArguments sits in the loop condition, so an executable without any
        // prints an empty array and not null.
        for (size_t i = 0; info.fixedArguments && i < info.fixedArguments->size(); i++) {
            arguments += (i ? ", " : "") + jsonString((*info.fixedArguments)[i]);
        }
        add("arguments", arguments + "]");
    }
    if (info.version) {
        std::string version = "{\"fileVersion\": " + json(info.version->fileVersion) +
                              ", \"productVersion\": " + json(info.version->productVersion) + ", \"strings\": {";
        bool firstString = true;
        for (const auto& [key, value] : info.version->strings) {
            version += (firstString ? "" : ", ") + jsonString(key) + ": " + jsonString(value);
            firstString = false;
        }
        add("version", version + "}}");
    } else {
        add("version", "null");
    }
    add("icon", flag(info.icon));
    add("splash", info.splash ? "{\"width\": " + std::to_string(info.splash->first) + ", \"height\": " +
                                    std::to_string(info.splash->second) + "}"
                              : "null");
    add("entryIndex", "{\"present\": " + flag(info.entryIndex) + ", \"bound\": " + flag(info.entryIndexBound) + "}");
    add("payloadBytes", std::to_string(info.payloadBytes));
    add("fileBytes", std::to_string(info.fileBytes));
    add("signed", flag(info.signature));
    return out;
}

std::string packageInfoText(const PackageInfo& info) {
    std::string out;
    // Each value in the column after the longest label.
    auto line = [&](const std::string& label, const std::string& value) {
        out += label;
        // Pads to 16 columns: kind gets 12 spaces. A label must stay shorter than that; at 16 it
        // would touch its value, and beyond it the resize would cut off its end. The longest used
        // here have 15.
        out.resize(out.size() + 16 - label.size(), ' ');
        out += value + "\n";
    };
    auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
    line("kind", !info.executable ? "payload file"
                 : info.elf       ? "executable, Linux x86-64 program"
                 : info.console   ? "executable, console program"
                                  : "executable, windowed program");
    line("name", info.name ? escapeName(*info.name) : "(not recorded)");
    if (info.executable) {
        line("unpack dir", info.unpackTemplate ? escapeName(*info.unpackTemplate)
                                               : "(the launcher's built-in {CACHE_DIR}\\Quorlin)");
    }
    if (info.buildId) line("build id", *info.buildId);
    if (info.executable) {
        line("made by", info.packerVersion ? "Quorlin " + *info.packerVersion : "unknown (a Quorlin before 0.5.0)");
    }
    if (info.executable && !info.elf) {
        // A missing level on a Windows executable means the manifest had a fault, since an absent
        // manifest already counts as AsInvoker; so the fault's text is there to print.
        line("execution level", info.executionLevel ? executionLevelName(*info.executionLevel)
                                                    : "(the manifest is not well formed: " + info.manifestFault + ")");
    }
    for (size_t i = 0; info.fixedArguments && i < info.fixedArguments->size(); i++) {
        const std::string argument = escapeName((*info.fixedArguments)[i]);
        // Only the first argument carries the label; the others line up beneath it. The quotes
        // make an empty argument, or blanks at its ends, visible.
        line(i == 0 ? "fixed arguments" : "", "'" + argument + "'");
    }
    if (info.version) {
        line("file version", info.version->fileVersion);
        line("product version", info.version->productVersion);
        for (const auto& [key, value] : info.version->strings) {
            // Written without the line helper, because these keys come from the file and may be
            // longer than its label column.
            out += "  ";
            out += escapeName(key) + ": " + escapeName(value) + "\n";
        }
    } else if (info.executable) {
        line("version", "(no version resource)");
    }
    if (info.executable) {
        line("icon", yesNo(info.icon));
        line("splash", info.splash ? std::to_string(info.splash->first) + "x" + std::to_string(info.splash->second) +
                                         " pixels"
                                   : "no");
        // The middle case matters to a reader: an index can be carried and still not fit this
        // payload.
        line("entry index", !info.entryIndex ? "no" : info.entryIndexBound ? "yes, bound to the payload"
                                                                          : "yes, but not usable with this payload");
        line("signed", yesNo(info.signature));
    }
    // Printed for both kinds of file, and the only sizes shown.
    line("payload", std::to_string(info.payloadBytes) + " bytes");
    line("file", std::to_string(info.fileBytes) + " bytes");
    return out;
}

}  // namespace quorlin
