#include "pe_resources.h"

#include "pe_header.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "../../paths/ascii_text.h"
#include "../text/display_text.h"

namespace quorlin {

uint16_t get16(std::string_view bytes, size_t at) {
    return (uint16_t)((uint8_t)bytes[at] | (uint8_t)bytes[at + 1] << 8);
}
uint32_t get32(std::string_view bytes, size_t at) {
    return (uint32_t)get16(bytes, at) | (uint32_t)get16(bytes, at + 2) << 16;
}
void append16(std::string& bytes, uint16_t value) {
    bytes += (char)(value & 0xFF);
    bytes += (char)(value >> 8);
}
void append32(std::string& bytes, uint32_t value) {
    append16(bytes, (uint16_t)value);
    append16(bytes, (uint16_t)(value >> 16));
}

namespace {

constexpr uint16_t MACHINE_AMD64 = 0x8664;
constexpr uint16_t MAGIC_PE32 = 0x10B;
constexpr uint16_t MAGIC_PE32_PLUS = 0x20B;

constexpr size_t DOS_LFANEW = 0x3C;
constexpr size_t FILE_HEADER_SIZE = 20;
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr size_t SYMBOL_SIZE = 18;

// Offsets in the file header, from the "PE\0\0" signature.
constexpr size_t FH_NUMBER_OF_SECTIONS = 6;
constexpr size_t FH_POINTER_TO_SYMBOL_TABLE = 12;
constexpr size_t FH_NUMBER_OF_SYMBOLS = 16;
constexpr size_t FH_SIZE_OF_OPTIONAL_HEADER = 20;

// Offsets in the PE32+ optional header.
constexpr size_t OH_SIZE_OF_INITIALIZED_DATA = 8;
constexpr size_t OH_ENTRY_POINT = 16;
constexpr size_t OH_SECTION_ALIGNMENT = 32;
constexpr size_t OH_FILE_ALIGNMENT = 36;
constexpr size_t OH_SIZE_OF_IMAGE = 56;
constexpr size_t OH_SIZE_OF_HEADERS = 60;
constexpr size_t OH_CHECKSUM = 64;
constexpr size_t OH_DATA_DIRECTORIES = 112;  // NumberOfRvaAndSizes is the field before them
// A PE32 image's optional header is 16 bytes shorter before its directories.
constexpr size_t PE32_SHORTER = 16;

// Offsets in a section header.
constexpr size_t SH_VIRTUAL_SIZE = 8;
constexpr size_t SH_VIRTUAL_ADDRESS = 12;
constexpr size_t SH_SIZE_OF_RAW_DATA = 16;
constexpr size_t SH_POINTER_TO_RAW_DATA = 20;
constexpr size_t SH_CHARACTERISTICS = 36;

constexpr unsigned DIRECTORY_RESOURCE = 2;
constexpr unsigned DIRECTORY_SECURITY = 4;  // the only one holding a file offset
constexpr unsigned DIRECTORY_BASERELOC = 5;
constexpr unsigned MAX_DIRECTORIES = 16;

constexpr uint32_t SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t SCN_MEM_READ = 0x40000000;

constexpr uint32_t HIGH_BIT = 0x80000000u;
constexpr size_t DIRECTORY_HEADER_SIZE = 16;
constexpr size_t DIRECTORY_ENTRY_SIZE = 8;
constexpr size_t DATA_ENTRY_SIZE = 16;
constexpr uint64_t DATA_ALIGNMENT = 8;

void put16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = (char)(value & 0xFF);
    bytes[at + 1] = (char)(value >> 8);
}
void put32(std::string& bytes, size_t at, uint32_t value) {
    put16(bytes, at, (uint16_t)value);
    put16(bytes, at + 2, (uint16_t)(value >> 16));
}

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string hex(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

[[noreturn]] void notAnExecutable(const std::string& why) {
    throw PackError("not a Windows x86-64 executable (" + why + ")");
}
[[noreturn]] void malformedTree(const std::string& why) { throw PackError("malformed resource tree: " + why); }

struct Section {
    size_t headerAt;  // offset of its header in the original image
    std::string name;
    uint32_t virtualSize, virtualAddress, sizeOfRawData, pointerToRawData, characteristics;

    // Where the loader maps it: VirtualSize, or the raw size when that is 0.
    uint64_t virtualEnd() const { return (uint64_t)virtualAddress + (virtualSize ? virtualSize : sizeOfRawData); }
    // The bytes of it the file holds.
    uint64_t fileBacked() const { return std::min<uint64_t>(sizeOfRawData, virtualSize ? virtualSize : sizeOfRawData); }
    bool containsRva(uint32_t rva) const { return rva >= virtualAddress && rva < virtualEnd(); }
};

struct DataDirectory {
    uint32_t rva = 0, size = 0;
};

struct Headers {
    size_t peAt;        // the "PE\0\0" signature
    size_t optionalAt;  // the optional header
    size_t sectionTableAt;
    uint32_t sectionAlignment, fileAlignment, sizeOfHeaders, checkSum, entryPoint;
    unsigned directoryCount;
    size_t directoriesAt;  // in the optional header
    uint32_t symbolTableAt, symbolTableSize;
    std::vector<Section> sections;

    size_t directoryAt(unsigned index) const { return optionalAt + directoriesAt + 8 * index; }
    DataDirectory directory(std::string_view image, unsigned index) const {
        if (index >= directoryCount) return {};
        return {get32(image, directoryAt(index)), get32(image, directoryAt(index) + 4)};
    }
    // The index of the section mapping rva, if any.
    std::optional<size_t> sectionHolding(uint32_t rva) const {
        for (size_t i = 0; i < sections.size(); i++) {
            if (sections[i].containsRva(rva)) return i;
        }
        return std::nullopt;
    }
    // The file offset of [rva, rva + size), when one section's file bytes hold all of it.
    std::optional<uint64_t> fileOffset(uint32_t rva, uint32_t size) const {
        for (const Section& section : sections) {
            if (rva >= section.virtualAddress &&
                (uint64_t)rva + size <= (uint64_t)section.virtualAddress + section.fileBacked()) {
                return (uint64_t)section.pointerToRawData + (rva - section.virtualAddress);
            }
        }
        return std::nullopt;
    }
};

// Only a PE32+ image for x86-64, which the packer writes, unless anyImage:
// then also PE32 and other machines, for reading.
Headers parseHeaders(std::string_view image, bool anyImage = false) {
    if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z') notAnExecutable("no MZ header");
    if (image.size() < 0x40) notAnExecutable("too short for its headers");
    Headers h{};
    h.peAt = get32(image, DOS_LFANEW);
    if ((uint64_t)h.peAt + 4 + FILE_HEADER_SIZE > image.size() ||
        image.compare(h.peAt, 4, std::string_view("PE\0\0", 4)) != 0) {
        notAnExecutable("no PE header");
    }
    uint16_t machine = get16(image, h.peAt + 4);
    size_t sectionCount = get16(image, h.peAt + FH_NUMBER_OF_SECTIONS);
    size_t optionalSize = get16(image, h.peAt + FH_SIZE_OF_OPTIONAL_HEADER);
    h.optionalAt = h.peAt + 4 + FILE_HEADER_SIZE;
    if (optionalSize < 2 || h.optionalAt + optionalSize > image.size()) notAnExecutable("truncated headers");
    uint16_t magic = get16(image, h.optionalAt);
    if (magic == MAGIC_PE32 && !anyImage) notAnExecutable("a 32-bit PE32 image");
    if (magic != MAGIC_PE32_PLUS && magic != MAGIC_PE32) notAnExecutable("unknown optional header magic " + hex(magic));
    if (machine != MACHINE_AMD64 && !anyImage) notAnExecutable("machine type " + hex(machine));
    h.directoriesAt = magic == MAGIC_PE32 ? OH_DATA_DIRECTORIES - PE32_SHORTER : OH_DATA_DIRECTORIES;
    if (optionalSize < h.directoriesAt) notAnExecutable("optional header too small");

    h.sectionAlignment = get32(image, h.optionalAt + OH_SECTION_ALIGNMENT);
    h.fileAlignment = get32(image, h.optionalAt + OH_FILE_ALIGNMENT);
    h.sizeOfHeaders = get32(image, h.optionalAt + OH_SIZE_OF_HEADERS);
    h.checkSum = get32(image, h.optionalAt + OH_CHECKSUM);
    h.entryPoint = get32(image, h.optionalAt + OH_ENTRY_POINT);
    h.directoryCount = (unsigned)std::min<uint64_t>({get32(image, h.optionalAt + h.directoriesAt - 4),
                                                     (optionalSize - h.directoriesAt) / 8, MAX_DIRECTORIES});
    if (!isPowerOfTwo(h.fileAlignment) || !isPowerOfTwo(h.sectionAlignment) || h.sectionAlignment < h.fileAlignment) {
        notAnExecutable("bad section or file alignment");
    }
    if (h.sizeOfHeaders > image.size()) notAnExecutable("truncated headers");

    h.sectionTableAt = h.optionalAt + optionalSize;
    if (h.sectionTableAt + sectionCount * SECTION_HEADER_SIZE > image.size())
        notAnExecutable("truncated section table");
    uint64_t previousEnd = 0;
    for (size_t i = 0; i < sectionCount; i++) {
        size_t at = h.sectionTableAt + i * SECTION_HEADER_SIZE;
        Section s;
        s.headerAt = at;
        s.name = std::string(image.substr(at, 8));
        s.name.resize(std::strlen(s.name.c_str()));
        s.virtualSize = get32(image, at + SH_VIRTUAL_SIZE);
        s.virtualAddress = get32(image, at + SH_VIRTUAL_ADDRESS);
        s.sizeOfRawData = get32(image, at + SH_SIZE_OF_RAW_DATA);
        s.pointerToRawData = get32(image, at + SH_POINTER_TO_RAW_DATA);
        s.characteristics = get32(image, at + SH_CHARACTERISTICS);
        if (s.sizeOfRawData != 0 && (uint64_t)s.pointerToRawData + s.sizeOfRawData > image.size()) {
            throw PackError("truncated executable: section " + s.name + " ends beyond the end of the file");
        }
        if (s.virtualAddress < previousEnd) {
            throw PackError("malformed executable: section " + s.name + " overlaps or precedes the one before it");
        }
        previousEnd = s.virtualEnd();
        h.sections.push_back(s);
    }

    h.symbolTableAt = get32(image, h.peAt + FH_POINTER_TO_SYMBOL_TABLE);
    if (h.symbolTableAt != 0) {
        // The symbols, then the string table (its size, that field included, first).
        uint64_t strings = h.symbolTableAt + (uint64_t)get32(image, h.peAt + FH_NUMBER_OF_SYMBOLS) * SYMBOL_SIZE;
        uint64_t end =
            strings + 4 <= image.size() ? strings + std::max<uint32_t>(get32(image, strings), 4) : UINT64_MAX;
        if (end > image.size())
            throw PackError("truncated executable: the symbol table ends beyond the end of the file");
        h.symbolTableSize = (uint32_t)(end - h.symbolTableAt);
    }
    return h;
}

// The resource tree from the headers' resource directory. Each directory is
// read once: a directory reached again would be a loop or a subtree shared
// by two entries, which a file could use to make the reading take far more
// than its size. The ids are copied into every resource below them, so the
// names read in all count against the file's size, as the data does.
class TreeReader {
public:
    TreeReader(std::string_view image, const Headers& headers, uint64_t root, uint64_t end)
        : image_(image), headers_(headers), root_(root), end_(end) {}

    std::vector<ResourceView> read() {
        ResourceView partial;
        readDirectory(0, 0, partial);
        return std::move(resources_);
    }

private:
    std::string_view image_;
    const Headers& headers_;
    uint64_t root_, end_;
    std::set<uint32_t> directoriesSeen_;
    std::vector<uint32_t> path_;  // the directories from the root to the one being read
    uint64_t dataTotal_ = 0, nameTotal_ = 0;
    std::vector<ResourceView> resources_;

    // Names are copied as they are read and into every resource below them.
    void countNameText(uint64_t units) {
        nameTotal_ += 2 * units;
        if (nameTotal_ > image_.size()) malformedTree("more resource name text than the file holds");
    }

    // The file offset of [offset, offset + size) of the tree, which must lie in its section.
    size_t need(uint32_t offset, uint64_t size, const char* what) const {
        if (root_ + offset + size > end_) malformedTree(std::string(what) + " outside the resource section");
        return (size_t)(root_ + offset);
    }

    ResourceId readId(uint32_t field) {
        ResourceId id;
        if (!(field & HIGH_BIT)) {
            if (field > 0xFFFF) malformedTree("an integer id above 65535");
            id.id = (uint16_t)field;
            return id;
        }
        size_t at = need(field & ~HIGH_BIT, 2, "a name");
        uint16_t length = get16(image_, at);
        if (length == 0) malformedTree("an empty name");
        at = need(field & ~HIGH_BIT, 2 + 2 * (uint64_t)length, "a name");
        countNameText(length);
        id.name.resize(length);
        for (size_t i = 0; i < length; i++) id.name[i] = (char16_t)get16(image_, at + 2 + 2 * i);
        return id;
    }

    // Level 0 lists types, level 1 names, level 2 languages.
    void readDirectory(uint32_t offset, int level, ResourceView& partial) {
        if (std::find(path_.begin(), path_.end(), offset) != path_.end()) {
            malformedTree("a directory that loops back to one above it (at " + hex(offset) + ")");
        }
        if (!directoriesSeen_.insert(offset).second) {
            malformedTree("a directory that two entries share (at " + hex(offset) + ")");
        }
        size_t at = need(offset, DIRECTORY_HEADER_SIZE, "a directory");
        size_t count = (size_t)get16(image_, at + 12) + get16(image_, at + 14);
        need(offset, DIRECTORY_HEADER_SIZE + count * DIRECTORY_ENTRY_SIZE, "a directory");
        path_.push_back(offset);
        for (size_t i = 0; i < count; i++) {
            size_t entry = at + DIRECTORY_HEADER_SIZE + i * DIRECTORY_ENTRY_SIZE;
            uint32_t nameField = get32(image_, entry), target = get32(image_, entry + 4);
            bool isDirectory = (target & HIGH_BIT) != 0;
            if (level < 2) {
                if (!isDirectory) malformedTree("a resource above the language level");
                (level == 0 ? partial.type : partial.name) = readId(nameField);
                readDirectory(target & ~HIGH_BIT, level + 1, partial);
                continue;
            }
            if (isDirectory) malformedTree("a directory below the language level, deeper than a resource tree goes");
            if (nameField & HIGH_BIT) malformedTree("a language with a string name");
            partial.language = readId(nameField).id;
            readData(target, partial);
        }
        path_.pop_back();
    }

    void readData(uint32_t offset, const ResourceView& partial) {
        size_t at = need(offset, DATA_ENTRY_SIZE, "a data entry");
        uint32_t rva = get32(image_, at), size = get32(image_, at + 4);
        std::optional<uint64_t> data = headers_.fileOffset(rva, size);
        if (size != 0 && !data) malformedTree("resource data outside the image's sections");
        // Data shared between entries would make a copy of the resources far larger than the file.
        dataTotal_ += size;
        if (dataTotal_ > image_.size()) malformedTree("more resource data than the file holds");
        countNameText(partial.type.name.size() + partial.name.name.size());
        ResourceView& resource = resources_.emplace_back(partial);
        resource.codePage = get32(image_, at + 8);
        if (size != 0) resource.data = image_.substr((size_t)*data, size);
    }
};

int compareFolded(const std::u16string& a, const std::u16string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        char16_t x = upperAscii(a[i]), y = upperAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool sameId(const ResourceId& a, const ResourceId& b) {
    return a.isName() ? a.name == b.name : !b.isName() && a.id == b.id;
}

std::string describe(const ResourceId& id) {
    return id.isName() ? "\"" + escapeName(id.name) + "\"" : std::to_string(id.id);
}

struct LanguageNode {
    const Resource* resource;
};
struct NameNode {
    const ResourceId* id;
    std::vector<LanguageNode> languages;
};
struct TypeNode {
    const ResourceId* id;
    std::vector<NameNode> names;
};

// The resources sorted into the three levels; throws for duplicates and names
// the tree cannot hold.
std::vector<TypeNode> buildTree(const std::vector<Resource>& resources) {
    std::vector<const Resource*> order;
    order.reserve(resources.size());
    for (const Resource& resource : resources) {
        for (const ResourceId* id : {&resource.type, &resource.name}) {
            if (id->name.size() > 0xFFFF)
                throw PackError("resource name too long: " + describe(*id).substr(0, 60) + "...");
        }
        order.push_back(&resource);
    }
    std::stable_sort(order.begin(), order.end(), [](const Resource* a, const Resource* b) {
        if (!sameId(a->type, b->type)) return resourceIdLess(a->type, b->type);
        if (!sameId(a->name, b->name)) return resourceIdLess(a->name, b->name);
        return a->language < b->language;
    });
    // Names equal but for case sort next to each other.
    auto checkCase = [](const ResourceId* previous, const ResourceId& next, const char* what) {
        if (previous && next.isName() && previous->isName() && compareFolded(previous->name, next.name) == 0) {
            throw PackError(std::string("resource ") + what + "s differ only in case: " + describe(*previous) +
                            " and " + describe(next));
        }
    };
    std::vector<TypeNode> tree;
    for (const Resource* resource : order) {
        if (tree.empty() || !sameId(*tree.back().id, resource->type)) {
            checkCase(tree.empty() ? nullptr : tree.back().id, resource->type, "type");
            tree.push_back({&resource->type, {}});
        }
        std::vector<NameNode>& names = tree.back().names;
        if (names.empty() || !sameId(*names.back().id, resource->name)) {
            checkCase(names.empty() ? nullptr : names.back().id, resource->name, "name");
            names.push_back({&resource->name, {}});
        }
        std::vector<LanguageNode>& languages = names.back().languages;
        if (!languages.empty() && languages.back().resource->language == resource->language) {
            throw PackError("duplicate resource: type " + describe(resource->type) + ", name " +
                            describe(resource->name) + ", language " + std::to_string(resource->language));
        }
        languages.push_back({resource});
    }
    return tree;
}

// The image as it is written: head, then the gap of a resource whose data
// the caller writes, then the tail. Offsets count the gap.
struct ImageOut {
    SplitImage parts;
    std::optional<uint64_t> gapAt;
    std::string& current() { return gapAt ? parts.tail : parts.head; }
    uint64_t size() const { return gapAt ? *gapAt + parts.gapSize + parts.tail.size() : parts.head.size(); }
    void append(std::string_view bytes) { current().append(bytes); }
    void padTo(uint64_t size) {
        if (size > this->size()) current().append(size - this->size(), '\0');
    }
    void gap(uint64_t size) {
        if (gapAt) throw PackError("internal error: two resources written outside the image");
        gapAt = parts.head.size();
        parts.gapSize = size;
    }
};

// Where each part of the resource section goes, as offsets from its start:
// the directories (types, then names, then languages), the data entries, the
// strings, then the data, each piece aligned to 8 bytes.
struct TreeLayout {
    std::vector<uint32_t> nameDirectories;                   // per type
    std::vector<std::vector<uint32_t>> languageDirectories;  // per type, per name
    uint32_t dataEntries = 0, strings = 0, data = 0;
    uint64_t size = 0;  // the end of the last data
};

size_t directorySize(size_t entries) { return DIRECTORY_HEADER_SIZE + entries * DIRECTORY_ENTRY_SIZE; }
size_t stringSize(const ResourceId& id) { return id.isName() ? 2 + 2 * id.name.size() : 0; }

TreeLayout layOut(const std::vector<TypeNode>& tree) {
    TreeLayout layout;
    uint64_t cursor = directorySize(tree.size());
    size_t resourceCount = 0;
    for (const TypeNode& type : tree) {
        layout.nameDirectories.push_back((uint32_t)cursor);
        cursor += directorySize(type.names.size());
    }
    for (const TypeNode& type : tree) {
        layout.languageDirectories.emplace_back();
        for (const NameNode& name : type.names) {
            layout.languageDirectories.back().push_back((uint32_t)cursor);
            cursor += directorySize(name.languages.size());
            resourceCount += name.languages.size();
        }
    }
    layout.dataEntries = (uint32_t)cursor;
    cursor += resourceCount * DATA_ENTRY_SIZE;
    layout.strings = (uint32_t)cursor;
    for (const TypeNode& type : tree) {
        cursor += stringSize(*type.id);
        for (const NameNode& name : type.names) cursor += stringSize(*name.id);
    }
    cursor = alignUp(cursor, DATA_ALIGNMENT);
    if (cursor > 0x7FFFFFFF) throw PackError("too many resources for one resource section");
    layout.data = (uint32_t)cursor;
    for (const TypeNode& type : tree) {
        for (const NameNode& name : type.names) {
            for (const LanguageNode& language : name.languages) {
                cursor = alignUp(cursor, DATA_ALIGNMENT) + language.resource->size();
                if (cursor > UINT32_MAX) throw PackError("the resources are too large for an executable");
            }
        }
    }
    layout.size = cursor;
    return layout;
}

// Appends the resource section, to be mapped at sectionRva, to out.
void writeTree(ImageOut& out, const std::vector<TypeNode>& tree, const TreeLayout& layout, uint32_t sectionRva) {
    const uint64_t base = out.size();
    auto directoryHeader = [&](size_t named, size_t total) {
        out.current().append(12, '\0');  // characteristics, time stamp, version: 0
        append16(out.current(), (uint16_t)named);
        append16(out.current(), (uint16_t)(total - named));
    };
    auto countNamed = [](const auto& nodes) {
        return (size_t)std::count_if(nodes.begin(), nodes.end(), [](const auto& node) { return node.id->isName(); });
    };
    // The string offset of every named node, in the order the strings are written.
    uint32_t stringCursor = layout.strings;
    auto idField = [&](const ResourceId& id) {
        if (!id.isName()) return (uint32_t)id.id;
        uint32_t field = HIGH_BIT | stringCursor;
        stringCursor += (uint32_t)stringSize(id);
        return field;
    };
    // Strings are laid out type by type, each type's name followed by its names' names.
    std::vector<uint32_t> typeFields, nameFields;
    for (const TypeNode& type : tree) {
        typeFields.push_back(idField(*type.id));
        for (const NameNode& name : type.names) nameFields.push_back(idField(*name.id));
    }

    directoryHeader(countNamed(tree), tree.size());
    for (size_t t = 0; t < tree.size(); t++) {
        append32(out.current(), typeFields[t]);
        append32(out.current(), HIGH_BIT | layout.nameDirectories[t]);
    }
    size_t nameIndex = 0;
    for (size_t t = 0; t < tree.size(); t++) {
        directoryHeader(countNamed(tree[t].names), tree[t].names.size());
        for (size_t n = 0; n < tree[t].names.size(); n++) {
            append32(out.current(), nameFields[nameIndex++]);
            append32(out.current(), HIGH_BIT | layout.languageDirectories[t][n]);
        }
    }
    uint32_t dataEntry = layout.dataEntries;
    for (const TypeNode& type : tree) {
        for (const NameNode& name : type.names) {
            directoryHeader(0, name.languages.size());
            for (const LanguageNode& language : name.languages) {
                append32(out.current(), language.resource->language);
                append32(out.current(), dataEntry);
                dataEntry += DATA_ENTRY_SIZE;
            }
        }
    }
    uint64_t dataCursor = layout.data;
    for (const TypeNode& type : tree) {
        for (const NameNode& name : type.names) {
            for (const LanguageNode& language : name.languages) {
                dataCursor = alignUp(dataCursor, DATA_ALIGNMENT);
                append32(out.current(), sectionRva + (uint32_t)dataCursor);
                append32(out.current(), (uint32_t)language.resource->size());
                append32(out.current(), language.resource->codePage);
                append32(out.current(), 0);
                dataCursor += language.resource->size();
            }
        }
    }
    auto appendString = [&](const ResourceId& id) {
        if (!id.isName()) return;
        append16(out.current(), (uint16_t)id.name.size());
        for (char16_t unit : id.name) append16(out.current(), unit);
    };
    for (const TypeNode& type : tree) {
        appendString(*type.id);
        for (const NameNode& name : type.names) appendString(*name.id);
    }
    for (const TypeNode& type : tree) {
        for (const NameNode& name : type.names) {
            for (const LanguageNode& language : name.languages) {
                out.padTo(base + alignUp(out.size() - base, DATA_ALIGNMENT));
                if (language.resource->outsideSize) out.gap(*language.resource->outsideSize);
                else out.append(language.resource->data);
            }
        }
    }
    if (out.size() - base != layout.size)
        throw PackError("internal error: the resource section differs from its layout");
}

// Whether section i holds only the range of the given directory, so that it
// can go or move without breaking another reference.
bool holdsOnly(std::string_view image, const Headers& h, size_t i, unsigned directory) {
    const Section& section = h.sections[i];
    for (unsigned d = 0; d < h.directoryCount; d++) {
        if (d == directory || d == DIRECTORY_SECURITY) continue;
        DataDirectory entry = h.directory(image, d);
        if (entry.rva != 0 && entry.rva < section.virtualEnd() &&
            (uint64_t)entry.rva + entry.size > section.virtualAddress) {
            return false;
        }
    }
    return !section.containsRva(h.entryPoint);
}

}  // namespace

bool resourceIdLess(const ResourceId& a, const ResourceId& b) {
    if (a.isName() != b.isName()) return a.isName();
    if (!a.isName()) return a.id < b.id;
    int folded = compareFolded(a.name, b.name);
    return folded != 0 ? folded < 0 : a.name < b.name;
}

bool carriesSignature(std::string_view image) {
    Headers h = parseHeaders(image);
    return h.directory(image, DIRECTORY_SECURITY).size != 0;
}

std::vector<ResourceView> resourceViews(std::string_view image) { return programResourceViews(image, false); }

std::vector<ResourceView> programResourceViews(std::string_view image, bool anyImage) {
    Headers h = parseHeaders(image, anyImage);
    DataDirectory directory = h.directory(image, DIRECTORY_RESOURCE);
    if (directory.rva == 0) return {};
    std::optional<size_t> index = h.sectionHolding(directory.rva);
    if (!index) malformedTree("its directory is outside the image's sections");
    const Section& section = h.sections[*index];
    uint64_t root = (uint64_t)section.pointerToRawData + (directory.rva - section.virtualAddress);
    uint64_t end = (uint64_t)section.pointerToRawData + section.fileBacked();
    if (root >= end) malformedTree("its directory is outside the section's file data");
    return TreeReader(image, h, root, end).read();
}

std::vector<Resource> readResources(std::string_view image) {
    std::vector<Resource> resources;
    for (const ResourceView& view : resourceViews(image)) {
        resources.push_back({view.type, view.name, view.language, view.codePage, std::string(view.data), {}});
    }
    return resources;
}

SplitImage writeResourcesAround(const std::string& image, const std::vector<Resource>& resources) {
    const Headers h = parseHeaders(image);
    const std::vector<TypeNode> tree = buildTree(resources);
    const size_t count = h.sections.size();

    // The old resource section, and the base relocations' section when it
    // holds nothing else and comes last.
    DataDirectory resourceDirectory = h.directory(image, DIRECTORY_RESOURCE);
    DataDirectory relocDirectory = h.directory(image, DIRECTORY_BASERELOC);
    std::optional<size_t> oldResources, relocations;
    if (resourceDirectory.rva != 0) oldResources = h.sectionHolding(resourceDirectory.rva);
    if (relocDirectory.rva != 0 && count > 0 && h.sections[count - 1].containsRva(relocDirectory.rva) &&
        (uint64_t)relocDirectory.rva + relocDirectory.size <= h.sections[count - 1].virtualEnd() &&
        holdsOnly(image, h, count - 1, DIRECTORY_BASERELOC)) {
        relocations = count - 1;
    }

    // Sections [0, keep) stay where they are; the new resource section and the
    // moved relocations follow them. The old resource section is replaced when
    // only relocations come after it; otherwise it stays, unreferenced.
    size_t keep = count;
    bool replaceOld = false;
    size_t beforeRelocations = relocations ? *relocations : count;
    if (oldResources && *oldResources + 1 == beforeRelocations &&
        holdsOnly(image, h, *oldResources, DIRECTORY_RESOURCE)) {
        keep = *oldResources;
        replaceOld = true;
    } else if (!oldResources && !tree.empty()) {
        keep = beforeRelocations;
    }
    std::vector<size_t> moved;
    if (relocations && *relocations >= keep) moved.push_back(*relocations);

    uint64_t virtualCursor = alignUp(h.sizeOfHeaders, h.sectionAlignment);
    uint64_t fileCursor = h.sizeOfHeaders;
    for (size_t i = 0; i < keep; i++) {
        const Section& s = h.sections[i];
        virtualCursor = std::max(virtualCursor, alignUp(s.virtualEnd(), h.sectionAlignment));
        if (s.sizeOfRawData != 0)
            fileCursor = std::max<uint64_t>(fileCursor, (uint64_t)s.pointerToRawData + s.sizeOfRawData);
    }
    fileCursor = alignUp(fileCursor, h.fileAlignment);
    const uint64_t prefixSize = fileCursor;

    // The new section table: kept headers, then the new and moved ones.
    struct Placed {
        std::optional<size_t> original;  // the section it comes from
        std::string name;
        uint32_t characteristics, virtualSize, virtualAddress, sizeOfRawData, pointerToRawData;
    };
    std::vector<Placed> table;
    for (size_t i = 0; i < keep; i++) {
        const Section& s = h.sections[i];
        table.push_back(
            {i, s.name, s.characteristics, s.virtualSize, s.virtualAddress, s.sizeOfRawData, s.pointerToRawData});
    }
    auto place = [&](std::optional<size_t> original, const std::string& name, uint32_t characteristics,
                     uint64_t virtualSize, uint64_t rawSize) {
        uint64_t raw = alignUp(rawSize, h.fileAlignment);
        if (virtualCursor + std::max<uint64_t>(virtualSize, 1) > UINT32_MAX || fileCursor + raw > UINT32_MAX) {
            throw PackError("the resources are too large for an executable");
        }
        table.push_back({original, name, characteristics, (uint32_t)virtualSize, (uint32_t)virtualCursor, (uint32_t)raw,
                         raw ? (uint32_t)fileCursor : 0});
        virtualCursor = alignUp(virtualCursor + (virtualSize ? virtualSize : raw), h.sectionAlignment);
        fileCursor += raw;
    };
    TreeLayout layout;
    std::optional<size_t> newResources;
    if (!tree.empty()) {
        layout = layOut(tree);
        std::string name = ".rsrc";
        uint32_t characteristics = SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ;
        if (replaceOld) {
            name = h.sections[*oldResources].name;
            characteristics = h.sections[*oldResources].characteristics;
        }
        newResources = table.size();
        place(std::nullopt, name, characteristics, layout.size, layout.size);
    }
    for (size_t i : moved) {
        const Section& s = h.sections[i];
        place(i, s.name, s.characteristics, s.virtualSize, s.sizeOfRawData);
    }
    if (table.size() > 0xFFFF) throw PackError("too many sections");

    // Room for the section table in the headers, where the bytes a longer
    // table needs must be unused.
    uint64_t firstData = h.sizeOfHeaders;
    for (const Section& s : h.sections) {
        if (s.sizeOfRawData != 0) firstData = std::min<uint64_t>(firstData, s.pointerToRawData);
    }
    uint64_t oldTableEnd = h.sectionTableAt + count * SECTION_HEADER_SIZE;
    uint64_t newTableEnd = h.sectionTableAt + table.size() * SECTION_HEADER_SIZE;
    if (newTableEnd > oldTableEnd &&
        (newTableEnd > firstData ||
         std::any_of(image.begin() + oldTableEnd, image.begin() + newTableEnd, [](char byte) { return byte != 0; }))) {
        throw PackError("no room in the executable's headers for another section header");
    }

    // The COFF symbol table, when the file has one after its sections, follows them.
    bool moveSymbols = h.symbolTableAt != 0 && h.symbolTableAt >= prefixSize;
    ImageOut out;
    out.append(std::string_view(image).substr(0, std::min<uint64_t>(prefixSize, image.size())));
    out.padTo(prefixSize);
    for (const Placed& placed : table) {
        if ((placed.original && *placed.original < keep) || placed.sizeOfRawData == 0) continue;
        if (out.size() != placed.pointerToRawData) throw PackError("internal error: a section misplaced");
        if (placed.original) {
            const Section& s = h.sections[*placed.original];
            out.append(std::string_view(image).substr(s.pointerToRawData, s.sizeOfRawData));
        } else {
            writeTree(out, tree, layout, placed.virtualAddress);
        }
        out.padTo((uint64_t)placed.pointerToRawData + placed.sizeOfRawData);
    }
    uint32_t symbolTableAt = 0;
    if (moveSymbols) {
        symbolTableAt = (uint32_t)out.size();
        if (out.size() + h.symbolTableSize > UINT32_MAX)
            throw PackError("the resources are too large for an executable");
        out.append(std::string_view(image).substr(h.symbolTableAt, h.symbolTableSize));
    } else if (h.symbolTableAt != 0) {
        symbolTableAt = h.symbolTableAt;
    }

    // The headers, which lie before any gap.
    std::string& head = out.parts.head;
    put16(head, h.peAt + FH_NUMBER_OF_SECTIONS, (uint16_t)table.size());
    put32(head, h.peAt + FH_POINTER_TO_SYMBOL_TABLE, symbolTableAt);
    if (!symbolTableAt) put32(head, h.peAt + FH_NUMBER_OF_SYMBOLS, 0);
    std::fill(head.begin() + h.sectionTableAt, head.begin() + std::max(oldTableEnd, newTableEnd), '\0');
    uint64_t imageEnd = alignUp(h.sizeOfHeaders, h.sectionAlignment), initializedData = 0;
    for (size_t i = 0; i < table.size(); i++) {
        const Placed& placed = table[i];
        size_t at = h.sectionTableAt + i * SECTION_HEADER_SIZE;
        if (placed.original) {
            head.replace(at, SECTION_HEADER_SIZE, image, h.sections[*placed.original].headerAt, SECTION_HEADER_SIZE);
        } else {
            head.replace(at, placed.name.size(), placed.name);
        }
        put32(head, at + SH_VIRTUAL_SIZE, placed.virtualSize);
        put32(head, at + SH_VIRTUAL_ADDRESS, placed.virtualAddress);
        put32(head, at + SH_SIZE_OF_RAW_DATA, placed.sizeOfRawData);
        put32(head, at + SH_POINTER_TO_RAW_DATA, placed.pointerToRawData);
        put32(head, at + SH_CHARACTERISTICS, placed.characteristics);
        uint64_t end =
            (uint64_t)placed.virtualAddress + (placed.virtualSize ? placed.virtualSize : placed.sizeOfRawData);
        imageEnd = std::max(imageEnd, alignUp(end, h.sectionAlignment));
        if (placed.characteristics & SCN_CNT_INITIALIZED_DATA) initializedData += placed.sizeOfRawData;
    }
    put32(head, h.optionalAt + OH_SIZE_OF_IMAGE, (uint32_t)imageEnd);
    put32(head, h.optionalAt + OH_SIZE_OF_INITIALIZED_DATA, (uint32_t)std::min<uint64_t>(initializedData, UINT32_MAX));

    if (h.directoryCount <= DIRECTORY_RESOURCE) {
        if (!tree.empty()) throw PackError("the executable's headers have no resource directory entry");
    } else {
        put32(head, h.directoryAt(DIRECTORY_RESOURCE), newResources ? table[*newResources].virtualAddress : 0);
        put32(head, h.directoryAt(DIRECTORY_RESOURCE) + 4, newResources ? (uint32_t)layout.size : 0);
    }
    if (h.directoryCount > DIRECTORY_SECURITY) {
        put32(head, h.directoryAt(DIRECTORY_SECURITY), 0);
        put32(head, h.directoryAt(DIRECTORY_SECURITY) + 4, 0);
    }
    for (const Placed& placed : table) {
        if (relocations && placed.original == relocations) {
            uint32_t delta = placed.virtualAddress - h.sections[*relocations].virtualAddress;
            put32(head, h.directoryAt(DIRECTORY_BASERELOC), relocDirectory.rva + delta);
        }
    }
    put32(head, h.optionalAt + OH_CHECKSUM, 0);
    return std::move(out.parts);
}

std::string writeResources(const std::string& image, const std::vector<Resource>& resources) {
    for (const Resource& resource : resources) {
        if (resource.outsideSize) throw PackError("internal error: a resource without its data");
    }
    SplitImage split = writeResourcesAround(image, resources);
    if (parseHeaders(image).checkSum != 0) updatePeChecksum(split.head);
    return std::move(split.head);
}

}  // namespace quorlin
