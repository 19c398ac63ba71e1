/*
 * Builds the bytes of a version resource from the inside out. versionResource turns the version
 * text into four numbers through parseVersion, then makes the leaf nodes, wraps them in their
 * tables and puts those under the root. Every level goes through node, which measures its finished
 * bytes, so children must be complete before their parent.
 */
#include "version_resource.h"

#include <vector>

#include "pe_resources.h"

namespace quorlin {

std::array<uint16_t, 4> parseVersion(const std::string& text) {
    std::array<uint16_t, 4> parts = {0, 0, 0, 0};
    size_t count = 0, at = 0;
    while (true) {
        size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        std::string digits = text.substr(at, end - at);
        // The digit test refuses signs and spaces, which std::stoul would accept, and the
        // five-digit limit keeps it from throwing on overflow.
        bool number = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
        if (!number || count == 4 || std::stoul(digits) > 65535) {
            throw PackError("a file version takes X.Y.Z or X.Y.Z.W, numbers from 0 to 65535 (got '" + text + "')");
        }
        parts[count++] = (uint16_t)std::stoul(digits);
        if (end == text.size()) break;
        // After a trailing dot, as in "1.2.3.", this equals the text's size, so the next round
        // finds an empty part and throws.
        at = end + 1;
    }
    if (count < 3) throw PackError("a file version takes X.Y.Z or X.Y.Z.W, numbers from 0 to 65535 (got '" + text + "')");
    return parts;
}

static void padTo4(std::string& bytes) {
    while (bytes.size() % 4 != 0) bytes += '\0';
}

static void appendText(std::string& bytes, const std::u16string& text) {
    for (char16_t unit : text) append16(bytes, unit);
    append16(bytes, 0);
}

// Every node of the tree: its length, its value's length (in units for
// text, in bytes for binary), its type, its key, then the value and the
// children, each starting on a 32-bit boundary.
static std::string node(const std::u16string& key, const std::string& value, uint16_t valueLength, bool text,
                        const std::vector<std::string>& children = {}) {
    // Room for the three 16-bit header fields, filled in at the end. It is there from the start
    // because padding counts from the node's first byte: the key "Translation" gives 6 + 24 = 30
    // bytes, padded to 32, and its 4-byte value ends at 36.
    std::string bytes(6, '\0');
    // Lengths are 16-bit fields.
    auto tooLong = [] { return PackError("the version texts are too long for a version resource"); };
    appendText(bytes, key);
    padTo4(bytes);
    bytes += value;
    for (const std::string& child : children) {
        padTo4(bytes);
        bytes += child;
    }
    if (bytes.size() > 0xFFFF) throw tooLong();
    bytes[0] = (char)(bytes.size() & 0xFF);
    bytes[1] = (char)(bytes.size() >> 8);
    bytes[2] = (char)(valueLength & 0xFF);
    bytes[3] = (char)(valueLength >> 8);
    bytes[4] = text ? 1 : 0;
    return bytes;
}

static std::string stringNode(const std::u16string& key, const std::string& utf8) {
    std::u16string value = toUtf16(utf8);
    std::string bytes;
    appendText(bytes, value);
    // The length counts UTF-16 units with the terminator: "1.2.3" gives 6, for 12 bytes. Where the
    // cast would wrap, the bytes exceed 0xFFFF and node throws.
    return node(key, bytes, (uint16_t)(value.size() + 1), true);
}

std::string versionResource(const VersionInfo& info) {
    std::array<uint16_t, 4> numbers = {0, 0, 0, 0};
    if (info.version) numbers = parseVersion(*info.version);
    std::string fixed;
    append32(fixed, 0xFEEF04BD);  // signature
    append32(fixed, 0x00010000);  // structure version 1.0
    for (int twice = 0; twice < 2; twice++) {  // file version, then product version
        append32(fixed, (uint32_t)numbers[0] << 16 | numbers[1]);
        append32(fixed, (uint32_t)numbers[2] << 16 | numbers[3]);
    }
    append32(fixed, 0x3F);        // flags mask
    append32(fixed, 0);           // flags: a release build
    append32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
    append32(fixed, 1);           // VFT_APP
    append32(fixed, 0);           // subtype
    append32(fixed, 0);           // date, high
    append32(fixed, 0);           // date, low

    std::vector<std::string> strings;
    auto add = [&](const char16_t* key, const std::optional<std::string>& value) {
        // Plain strings convert to a set optional, so InternalName and OriginalFilename are
        // written even when empty.
        if (value) strings.push_back(stringNode(key, *value));
    };
    add(u"CompanyName", info.company);
    add(u"FileDescription", info.description);
    add(u"FileVersion", info.version);
    add(u"InternalName", info.internalName);
    add(u"LegalCopyright", info.copyright);
    add(u"OriginalFilename", info.originalFilename);
    add(u"ProductName", info.product);
    add(u"ProductVersion", info.version);
    std::string table = node(u"000004b0", "", 0, true, strings);  // language neutral, Unicode
    std::string stringFileInfo = node(u"StringFileInfo", "", 0, true, {table});
    std::string translation;
    // The table's key above spells this pair in hexadecimal, 0000 and 04b0 (1200), so the two must
    // change together.
    append16(translation, 0x0000);  // language neutral
    append16(translation, 1200);    // Unicode
    std::string var = node(u"Translation", translation, 4, false);
    std::string varFileInfo = node(u"VarFileInfo", "", 0, true, {var});
    return node(u"VS_VERSION_INFO", fixed, (uint16_t)fixed.size(), false, {stringFileInfo, varFileInfo});
}

}  // namespace quorlin
