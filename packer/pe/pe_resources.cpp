/*
 * Reads the resources of a Windows executable and writes a copy of the executable with a given set
 * of resources in their place. For reading, the parsed headers locate the section with the
 * resource directory, and TreeReader walks its type, name and language levels down to the data,
 * checking offsets, depth and total size on the way. For writing, buildTree sorts the list into
 * those levels, layOut measures the section, planSections fits a section of that size into the
 * image, writeBodies copies and appends the bytes, and patchHeaders makes the headers agree. Sizes
 * are fixed before a byte is written, and the writing steps throw when they end up elsewhere.
 */
#include "pe_resources.h"

#include "pe_header.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "../../paths/ascii_text.h"
#include "../text/display_text.h"

namespace quorlin {

namespace {

// In an entry's first field this bit marks the offset of a string name, in the second the offset
// of a subdirectory. The other 31 bits are the offset, counted from the root of the tree.
constexpr uint32_t HIGH_BIT = 0x80000000u;
constexpr size_t DIRECTORY_HEADER_SIZE = 16;
constexpr size_t DIRECTORY_ENTRY_SIZE = 8;
constexpr size_t DATA_ENTRY_SIZE = 16;
constexpr uint64_t DATA_ALIGNMENT = 8;

// Overwrites bytes that are already there, where append16 makes the string longer. The caller
// ensures that at + 1 is inside the string.
void put16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = (char)(value & 0xFF);
    bytes[at + 1] = (char)(value >> 8);
}
void put32(std::string& bytes, size_t at, uint32_t value) {
    // Low half first, as the file stores its numbers.
    put16(bytes, at, (uint16_t)value);
    put16(bytes, at + 2, (uint16_t)(value >> 16));
}

// Rounds up to a multiple of alignment, which must not be 0: 13 with 8 gives 20 / 8 * 8 = 16, and
// 16 stays 16.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
[[noreturn]] void malformedTree(const std::string& why) { throw PackError("malformed resource tree: " + why); }

// The resource tree from the headers' resource directory. Each directory is
// read once: a directory reached again would be a loop or a subtree shared
// by two entries, which a file could use to make the reading take far more
// than its size. The ids are copied into every resource below them, so the
// names read in all count against the file's size, as the data does.
class TreeReader {
public:
    // root and end are file offsets: where the tree starts, and one past the last byte its section
    // has in the file. The headers are held by reference, so they must outlive the reader.
    TreeReader(std::string_view image, const PeHeaders& headers, uint64_t root, uint64_t end)
        : image_(image), headers_(headers), root_(root), end_(end) {}

    // Good for one call: the result is moved out, and the root stays in directoriesSeen_, so a
    // second call would throw.
    std::vector<ResourceView> read() {
        // One view is filled on the way down and copied for each resource found. Siblings
        // overwrite its type, name and language in turn.
        ResourceView partial;
        readDirectory(0, 0, partial);
        return std::move(resources_);
    }

private:
    std::string_view image_;
    const PeHeaders& headers_;
    uint64_t root_, end_;
    std::set<uint32_t> directoriesSeen_;
    std::vector<uint32_t> path_;  // the directories from the root to the one being read
    // Running totals of data bytes and name bytes, each limited to the size of the image, so that
    // what is read stays in proportion to the file.
    uint64_t dataTotal_ = 0, nameTotal_ = 0;
    std::vector<ResourceView> resources_;

    // Names are copied as they are read and into every resource below them.
    void countNameText(uint64_t units) {
        // Counted in 16-bit units, hence two bytes for each.
        nameTotal_ += 2 * units;
        if (nameTotal_ > image_.size()) malformedTree("more resource name text than the file holds");
    }

    // The file offset of [offset, offset + size) of the tree, which must lie in its section.
    size_t need(uint32_t offset, uint64_t size, const char* what) const {
        // The sum is taken in 64 bits, so a large 32-bit offset cannot wrap round to a small one
        // and pass. A range that ends exactly at end_ is accepted.
        if (root_ + offset + size > end_) malformedTree(std::string(what) + " outside the resource section");
        return (size_t)(root_ + offset);
    }

    // Turns an entry's first field into an id: the number itself when the high bit is clear,
    // otherwise the string at that offset, stored as a 16-bit length and then that many 16-bit
    // units.
    ResourceId readId(uint32_t field) {
        ResourceId id;
        if (!(field & HIGH_BIT)) {
            if (field > 0xFFFF) malformedTree("an integer id above 65535");
            id.id = (uint16_t)field;
            return id;
        }
        // Checked in two steps: first the two bytes of the length, so that it can be read, then
        // the whole string once the length is known.
        size_t at = need(field & ~HIGH_BIT, 2, "a name");
        uint16_t length = get16(image_, at);
        if (length == 0) malformedTree("an empty name");
        at = need(field & ~HIGH_BIT, 2 + 2 * (uint64_t)length, "a name");
        // Counted before the name is allocated, so that an excess is refused first.
        countNameText(length);
        id.name.resize(length);
        for (size_t i = 0; i < length; i++) id.name[i] = (char16_t)get16(image_, at + 2 + 2 * i);
        return id;
    }

    // Level 0 lists types, level 1 names, level 2 languages.
    void readDirectory(uint32_t offset, int level, ResourceView& partial) {
        // Directories on the path are in directoriesSeen_ as well, so this test must come before
        // the next one for a loop to get its own message.
        if (std::find(path_.begin(), path_.end(), offset) != path_.end()) {
            malformedTree("a directory that loops back to one above it (at " + hexText(offset) + ")");
        }
        if (!directoriesSeen_.insert(offset).second) {
            malformedTree("a directory that two entries share (at " + hexText(offset) + ")");
        }
        size_t at = need(offset, DIRECTORY_HEADER_SIZE, "a directory");
        // The header counts named entries and integer entries separately. They are added as
        // size_t, since two 16-bit counts can exceed 65535. Both kinds are read alike, as readId
        // tells them apart by the high bit.
        size_t count = (size_t)get16(image_, at + 12) + get16(image_, at + 14);
        // Covers the whole array of entries, so the loop can read each one without a check of its
        // own.
        need(offset, DIRECTORY_HEADER_SIZE + count * DIRECTORY_ENTRY_SIZE, "a directory");
        path_.push_back(offset);
        for (size_t i = 0; i < count; i++) {
            size_t entry = at + DIRECTORY_HEADER_SIZE + i * DIRECTORY_ENTRY_SIZE;
            uint32_t nameField = get32(image_, entry), target = get32(image_, entry + 4);
            bool isDirectory = (target & HIGH_BIT) != 0;
            // The first two levels must lead to directories and the third to data, which limits
            // the recursion to three levels whatever the file says.
            if (level < 2) {
                if (!isDirectory) malformedTree("a resource above the language level");
                (level == 0 ? partial.type : partial.name) = readId(nameField);
                readDirectory(target & ~HIGH_BIT, level + 1, partial);
                continue;
            }
            if (isDirectory) malformedTree("a directory below the language level, deeper than a resource tree goes");
            if (nameField & HIGH_BIT) malformedTree("a language with a string name");
            // The high bit is known to be clear here, so readId returns an integer of at most 16
            // bits and reads no string.
            partial.language = readId(nameField).id;
            readData(target, partial);
        }
        path_.pop_back();
    }

    void readData(uint32_t offset, const ResourceView& partial) {
        // The entry itself lies at an offset from the root, but the data it names is given as an
        // address in the mapped image, so that goes through the section table and may lie in
        // another section.
        size_t at = need(offset, DATA_ENTRY_SIZE, "a data entry");
        uint32_t rva = get32(image_, at), size = get32(image_, at + 4);
        std::optional<uint64_t> data = headers_.fileOffset(rva, size);
        // A resource of size 0 is accepted whatever its address, and its data stays empty.
        if (size != 0 && !data) malformedTree("resource data outside the image's sections");
        // Data shared between entries would make a copy of the resources far larger than the file.
        dataTotal_ += size;
        if (dataTotal_ > image_.size()) malformedTree("more resource data than the file holds");
        // This resource gets its own copy of both names, so they count again although readId has
        // counted them once.
        countNameText(partial.type.name.size() + partial.name.name.size());
        ResourceView& resource = resources_.emplace_back(partial);
        resource.codePage = get32(image_, at + 8);
        if (size != 0) resource.data = image_.substr((size_t)*data, size);
    }
};

// Compares unit by unit after upperAscii and returns -1, 0 or 1. When one name is the start of the
// other the shorter is less: "ICON" against "ICONS" agrees for four units, then 4 < 5 gives -1.
int compareFolded(const std::u16string& a, const std::u16string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        char16_t x = upperAscii(a[i]), y = upperAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// An exact comparison: names that differ in case are different ids here and are left to checkCase.
// A name never equals an integer, so "1" and 1 are two ids.
bool sameId(const ResourceId& a, const ResourceId& b) {
    return a.isName() ? a.name == b.name : !b.isName() && a.id == b.id;
}

// The quotes keep the name "1" and the integer 1 apart in messages.
std::string describe(const ResourceId& id) {
    return id.isName() ? "\"" + escapeName(id.name) + "\"" : std::to_string(id.id);
}

// The nodes of all three levels point into the list given to buildTree, which must stay alive and
// unchanged until the tree has been written.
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
    // Pointers are sorted, so the resources and their data are neither moved nor copied.
    std::vector<const Resource*> order;
    order.reserve(resources.size());
    for (const Resource& resource : resources) {
        for (const ResourceId* id : {&resource.type, &resource.name}) {
            // The length stored in front of a string has 16 bits.
            if (id->name.size() > 0xFFFF)
                throw PackError("resource name too long: " + describe(*id).substr(0, 60) + "...");
        }
        order.push_back(&resource);
    }
    // Puts equal types together, and equal names within a type, so the loop below needs to look
    // only at the last node of each level. It also puts named entries before integer ones, as a
    // directory must list them.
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
        // A node is opened when the id changes. Type, name and language 3/1/9, 3/2/9 and 14/1/9
        // give two types, the first with two names and the second with one.
        if (tree.empty() || !sameId(*tree.back().id, resource->type)) {
            checkCase(tree.empty() ? nullptr : tree.back().id, resource->type, "type");
            tree.push_back({&resource->type, {}});
        }
        // Taken after the push_back above, which may move the nodes of the level it grows; the
        // same holds for languages below.
        std::vector<NameNode>& names = tree.back().names;
        if (names.empty() || !sameId(*names.back().id, resource->name)) {
            checkCase(names.empty() ? nullptr : names.back().id, resource->name, "name");
            names.push_back({&resource->name, {}});
        }
        std::vector<LanguageNode>& languages = names.back().languages;
        // Languages are sorted within a name, so a duplicate can only be next to its twin.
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
    // Once there is a gap, head is not added to again, so its length also tells the caller where
    // the gap starts.
    SplitImage parts;
    std::optional<uint64_t> gapAt;
    std::string& current() { return gapAt ? parts.tail : parts.head; }
    // With 1000 bytes in head, a gap of 500 and 20 bytes in tail this is 1520, the offset in the
    // finished file.
    uint64_t size() const { return gapAt ? *gapAt + parts.gapSize + parts.tail.size() : parts.head.size(); }
    void append(std::string_view bytes) { current().append(bytes); }
    // Adds zeros up to the given size and does nothing when the image is already that long.
    void padTo(uint64_t size) {
        if (size > this->size()) current().append(size - this->size(), '\0');
    }
    void gap(uint64_t size) {
        // A SplitImage has one head and one tail, so there is room for a single gap, even one of
        // size 0.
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

// Three entries take 16 + 3 * 8 = 40 bytes.
size_t directorySize(size_t entries) { return DIRECTORY_HEADER_SIZE + entries * DIRECTORY_ENTRY_SIZE; }
// The 16-bit length and the units, with no terminator: "MENU" takes 2 + 8 = 10 bytes. An integer
// id is held in the entry itself and takes nothing here.
size_t stringSize(const ResourceId& id) { return id.isName() ? 2 + 2 * id.name.size() : 0; }

// Visits the nodes in the order in which writeTree writes them, and the two must change together.
// For one integer type, one name "MENU" and one language with 5 bytes of data, the root is at 0,
// the name directory at 24, the language directory at 48, the data entry at 72, the string at 88
// to 98, the data at 104 after alignment, and size is 109.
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
    // Directory and string offsets share their field with HIGH_BIT, so they have 31 bits. As
    // cursor only grows, this check also covers the narrowing casts made above.
    if (cursor > 0x7FFFFFFF) throw PackError("too many resources for one resource section");
    layout.data = (uint32_t)cursor;
    for (const TypeNode& type : tree) {
        for (const NameNode& name : type.names) {
            for (const LanguageNode& language : name.languages) {
                // Aligned before each piece and not after, so the size ends with the last byte of
                // data and has no padding.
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
    // The layout counts from the start of the section while out counts from the start of the file;
    // base converts between them.
    const uint64_t base = out.size();
    // Writes the 16 bytes of a directory header. The caller must list the named entries first,
    // which the order made by buildTree ensures.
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
        // With the strings at offset 88 the first name gets 0x80000058. The cursor then passes
        // that string, so idField must be called once for each id, in the order in which
        // appendString writes them below.
        uint32_t field = HIGH_BIT | stringCursor;
        stringCursor += (uint32_t)stringSize(id);
        return field;
    };
    // Strings are laid out type by type, each type's name followed by its names' names.
    std::vector<uint32_t> typeFields, nameFields;
    // Worked out before anything is written, because the root directory needs the fields of all
    // types at once, while in the strings each type's name is followed by the names below it.
    for (const TypeNode& type : tree) {
        typeFields.push_back(idField(*type.id));
        for (const NameNode& name : type.names) nameFields.push_back(idField(*name.id));
    }

    directoryHeader(countNamed(tree), tree.size());
    for (size_t t = 0; t < tree.size(); t++) {
        append32(out.current(), typeFields[t]);
        append32(out.current(), HIGH_BIT | layout.nameDirectories[t]);
    }
    // nameFields is one flat list over all types, so this index is not reset for each type.
    size_t nameIndex = 0;
    for (size_t t = 0; t < tree.size(); t++) {
        directoryHeader(countNamed(tree[t].names), tree[t].names.size());
        for (size_t n = 0; n < tree[t].names.size(); n++) {
            append32(out.current(), nameFields[nameIndex++]);
            append32(out.current(), HIGH_BIT | layout.languageDirectories[t][n]);
        }
    }
    // The data entries follow one another in tree order, 16 bytes each. Their offsets are written
    // without HIGH_BIT, which makes them leaves.
    uint32_t dataEntry = layout.dataEntries;
    for (const TypeNode& type : tree) {
        for (const NameNode& name : type.names) {
            // Languages are integers, so none of these entries is named.
            directoryHeader(0, name.languages.size());
            for (const LanguageNode& language : name.languages) {
                append32(out.current(), language.resource->language);
                append32(out.current(), dataEntry);
                dataEntry += DATA_ENTRY_SIZE;
            }
        }
    }
    // Repeats the steps of layOut to find each piece again. The entry holds an address in the
    // mapped image, not an offset in the section: data at offset 104 of a section mapped at 0x3000
    // gets 0x3068.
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
                // Aligned from the start of the section, as in layOut, and not from the start of
                // the file.
                out.padTo(base + alignUp(out.size() - base, DATA_ALIGNMENT));
                // The gap takes up the space of the data, so what follows goes to the tail with
                // its offsets unchanged.
                if (language.resource->outsideSize) out.gap(*language.resource->outsideSize);
                else out.append(language.resource->data);
            }
        }
    }
    // The offsets already written are valid only if the bytes came out as layOut measured them.
    if (out.size() - base != layout.size)
        throw PackError("internal error: the resource section differs from its layout");
}

// Whether section i holds only the range of the given directory, so that it
// can go or move without breaking another reference.
bool holdsOnly(const PeHeaders& h, size_t i, unsigned directory) {
    const PeSection& section = h.sections[i];
    for (unsigned d = 0; d < h.directoryCount; d++) {
        // The security directory holds a file offset, which cannot be compared with the addresses
        // of a section.
        if (d == directory || d == PE_DIRECTORY_SECURITY) continue;
        PeDataDirectory entry = h.directory(d);
        // The ranges overlap even when the directory starts earlier: 0x200 bytes at 0x2F00 end at
        // 0x3100 and so reach into a section at 0x3000.
        if (entry.rva != 0 && entry.rva < section.virtualEnd() &&
            (uint64_t)entry.rva + entry.size > section.virtualAddress) {
            return false;
        }
    }
    // A section with the entry point has to stay, since the entry point's address is not patched.
    return !section.containsRva(h.entryPoint);
}

}  // namespace

// Names come before integers, integers go by value and names by their folded text. The exact
// comparison at the end gives names that differ only in case a fixed order next to each other,
// which checkCase relies on.
bool resourceIdLess(const ResourceId& a, const ResourceId& b) {
    if (a.isName() != b.isName()) return a.isName();
    if (!a.isName()) return a.id < b.id;
    int folded = compareFolded(a.name, b.name);
    return folded != 0 ? folded < 0 : a.name < b.name;
}

// Looks only at the size of the security directory and does not check the signature. An image with
// too few directories for that entry counts as unsigned.
bool carriesSignature(std::string_view image) {
    PeHeaders h = parsePeHeaders(image);
    return h.directory(PE_DIRECTORY_SECURITY).size != 0;
}

std::vector<ResourceView> resourceViews(std::string_view image) { return programResourceViews(image, false); }

std::vector<ResourceView> programResourceViews(std::string_view image, bool anyImage) {
    PeHeaders h = parsePeHeaders(image, anyImage);
    PeDataDirectory directory = h.directory(PE_DIRECTORY_RESOURCE);
    // An image without a resource directory has no resources, which is not an error.
    if (directory.rva == 0) return {};
    std::optional<size_t> index = h.sectionHolding(directory.rva);
    if (!index) malformedTree("its directory is outside the image's sections");
    const PeSection& section = h.sections[*index];
    // For a section mapped at 0x3000 with its file data at 0x1200, a directory at 0x3010 starts at
    // 0x1210 in the file.
    uint64_t root = (uint64_t)section.pointerToRawData + (directory.rva - section.virtualAddress);
    uint64_t end = (uint64_t)section.pointerToRawData + section.fileBacked();
    // A section can be larger in memory than in the file, so an address inside it may have no
    // bytes to read.
    if (root >= end) malformedTree("its directory is outside the section's file data");
    return TreeReader(image, h, root, end).read();
}

std::vector<Resource> readResources(std::string_view image) {
    std::vector<Resource> resources;
    for (const ResourceView& view : resourceViews(image)) {
        // Copies the data out of the image and leaves the last field empty, since no data is kept
        // outside.
        resources.push_back({view.type, view.name, view.language, view.codePage, std::string(view.data), {}});
    }
    return resources;
}

SectionPlan planSections(std::string_view image, const PeHeaders& h, std::optional<uint64_t> resourceSize) {
    const size_t count = h.sections.size();
    SectionPlan plan;

    // The old resource section, and the base relocations' section when it
    // holds nothing else and comes last.
    PeDataDirectory resourceDirectory = h.directory(PE_DIRECTORY_RESOURCE);
    PeDataDirectory relocDirectory = h.directory(PE_DIRECTORY_BASERELOC);
    std::optional<size_t> oldResources, relocations;
    if (resourceDirectory.rva != 0) oldResources = h.sectionHolding(resourceDirectory.rva);
    // Relocations can move with their contents unchanged: their blocks name the pages to be fixed
    // up, not their own place, so patchHeaders has only the directory's address to adjust.
    if (relocDirectory.rva != 0 && count > 0 && h.sections[count - 1].containsRva(relocDirectory.rva) &&
        (uint64_t)relocDirectory.rva + relocDirectory.size <= h.sections[count - 1].virtualEnd() &&
        holdsOnly(h, count - 1, PE_DIRECTORY_BASERELOC)) {
        relocations = count - 1;
    }

    // Sections [0, keep) stay where they are; the new resource section and the
    // moved relocations follow them. The old resource section is replaced when
    // only relocations come after it; otherwise it stays, unreferenced.
    plan.keep = count;
    bool replaceOld = false;
    // The index that the old resource section must come right before if it is to be replaced.
    size_t beforeRelocations = relocations ? *relocations : count;
    // With .text, .data, .rsrc and .reloc, relocations is 3 and oldResources 2, so keep becomes 2:
    // the first two stay, .rsrc is replaced and .reloc is placed again after it. With .text, .rsrc
    // and .data, keep stays 3 and the new section goes to the end, because .data cannot change its
    // address.
    if (oldResources && *oldResources + 1 == beforeRelocations &&
        holdsOnly(h, *oldResources, PE_DIRECTORY_RESOURCE)) {
        plan.keep = *oldResources;
        replaceOld = true;
    } else if (!oldResources && resourceSize) {
        // With no old section to replace, the new one goes in front of the relocations, which then
        // move up behind it.
        plan.keep = beforeRelocations;
    }
    if (relocations && *relocations >= plan.keep) plan.movedRelocations = relocations;

    // The next free address and the next free file offset. Both begin after the headers and take
    // the largest end of the kept sections, whose order in the file may differ from that in
    // memory.
    uint64_t virtualCursor = alignUp(h.sizeOfHeaders, h.sectionAlignment);
    uint64_t fileCursor = h.sizeOfHeaders;
    for (size_t i = 0; i < plan.keep; i++) {
        const PeSection& s = h.sections[i];
        virtualCursor = std::max(virtualCursor, alignUp(s.virtualEnd(), h.sectionAlignment));
        // A section with no file data says nothing about where the file's data ends, so its
        // pointer is ignored.
        if (s.sizeOfRawData != 0)
            fileCursor = std::max<uint64_t>(fileCursor, (uint64_t)s.pointerToRawData + s.sizeOfRawData);
    }
    fileCursor = alignUp(fileCursor, h.fileAlignment);
    // The image up to here is copied unchanged, apart from the headers patched later.
    plan.prefixSize = fileCursor;

    // The new section table: kept headers, then the new and moved ones.
    for (size_t i = 0; i < plan.keep; i++) {
        const PeSection& s = h.sections[i];
        plan.table.push_back(
            {i, s.name, s.characteristics, s.virtualSize, s.virtualAddress, s.sizeOfRawData, s.pointerToRawData});
    }
    // Puts a section at both cursors and moves them on. With a file alignment of 512 and a section
    // alignment of 4096, 109 bytes take 512 in the file and 4096 in memory.
    auto place = [&](std::optional<size_t> original, const std::string& name, uint32_t characteristics,
                     uint64_t virtualSize, uint64_t rawSize) {
        uint64_t raw = alignUp(rawSize, h.fileAlignment);
        // Checked before the casts below. Even a section of size 0 must have an address that fits
        // in 32 bits.
        if (virtualCursor + std::max<uint64_t>(virtualSize, 1) > UINT32_MAX || fileCursor + raw > UINT32_MAX) {
            throw PackError("the resources are too large for an executable");
        }
        plan.table.push_back({original, name, characteristics, (uint32_t)virtualSize, (uint32_t)virtualCursor,
                              (uint32_t)raw, raw ? (uint32_t)fileCursor : 0});
        virtualCursor = alignUp(virtualCursor + (virtualSize ? virtualSize : raw), h.sectionAlignment);
        fileCursor += raw;
    };
    if (resourceSize) {
        std::string name = ".rsrc";
        uint32_t characteristics = PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ;
        // A replaced section keeps its name and flags.
        if (replaceOld) {
            name = h.sections[*oldResources].name;
            characteristics = h.sections[*oldResources].characteristics;
        }
        plan.newResources = plan.table.size();
        // No original index marks the section as new, which tells writeBodies to write the tree
        // and patchHeaders to make a fresh header.
        place(std::nullopt, name, characteristics, *resourceSize, *resourceSize);
    }
    if (plan.movedRelocations) {
        const PeSection& s = h.sections[*plan.movedRelocations];
        place(plan.movedRelocations, s.name, s.characteristics, s.virtualSize, s.sizeOfRawData);
    }
    // The file header stores the number of sections in 16 bits.
    if (plan.table.size() > 0xFFFF) throw PackError("too many sections");

    // Room for the section table in the headers, where the bytes a longer
    // table needs must be unused.
    uint64_t firstData = h.sizeOfHeaders;
    // The table may grow only as far as the end of the headers or the first section's data,
    // whichever comes first.
    for (const PeSection& s : h.sections) {
        if (s.sizeOfRawData != 0) firstData = std::min<uint64_t>(firstData, s.pointerToRawData);
    }
    // A table at 0x188 with three headers ends at 0x200. A fourth would end at 0x228, which fails
    // when the first section's data starts at 0x200 and fits when it starts at 0x400 and the bytes
    // between are zero.
    uint64_t oldTableEnd = h.sectionTableAt + count * PE_SECTION_HEADER_SIZE;
    uint64_t newTableEnd = h.sectionTableAt + plan.table.size() * PE_SECTION_HEADER_SIZE;
    if (newTableEnd > oldTableEnd &&
        (newTableEnd > firstData ||
         std::any_of(image.begin() + oldTableEnd, image.begin() + newTableEnd, [](char byte) { return byte != 0; }))) {
        throw PackError("no room in the executable's headers for another section header");
    }

    // The COFF symbol table, when the file has one after its sections, follows them.
    plan.moveSymbols = h.symbolTableAt != 0 && h.symbolTableAt >= plan.prefixSize;
    // By now fileCursor is the end of the last section placed. A symbol table below prefixSize is
    // copied with the prefix, so its offset stays as it was.
    if (plan.moveSymbols) {
        plan.symbolTableAt = (uint32_t)fileCursor;
        if (fileCursor + h.symbolTableSize > UINT32_MAX) throw PackError("the resources are too large for an executable");
    } else {
        plan.symbolTableAt = h.symbolTableAt;
    }
    return plan;
}

namespace {

// The image's bytes as the plan places them: the headers and kept sections
// as they were, then the new resource section and the moved ones, then the
// symbol table. The headers are patched after.
ImageOut writeBodies(std::string_view image, const PeHeaders& h, const SectionPlan& plan,
                     const std::vector<TypeNode>& tree, const TreeLayout& layout) {
    ImageOut out;
    // The last section's stated size, rounded up, can reach past the end of the file; padTo fills
    // the rest with zeros.
    out.append(image.substr(0, std::min<uint64_t>(plan.prefixSize, image.size())));
    out.padTo(plan.prefixSize);
    for (const PlacedSection& placed : plan.table) {
        // Kept sections came with the prefix, and sections without file data have no bytes to
        // write.
        if ((placed.original && *placed.original < plan.keep) || placed.sizeOfRawData == 0) continue;
        if (out.size() != placed.pointerToRawData) throw PackError("internal error: a section misplaced");
        if (placed.original) {
            const PeSection& s = h.sections[*placed.original];
            // The plan rounds the raw size up to the file alignment, and the padTo below makes up
            // the difference.
            out.append(image.substr(s.pointerToRawData, s.sizeOfRawData));
        } else {
            // The address must be the planned one, because the data entries written here depend on
            // it.
            writeTree(out, tree, layout, placed.virtualAddress);
        }
        out.padTo((uint64_t)placed.pointerToRawData + placed.sizeOfRawData);
    }
    if (plan.moveSymbols) {
        if (out.size() != plan.symbolTableAt) throw PackError("internal error: the symbol table misplaced");
        out.append(image.substr(h.symbolTableAt, h.symbolTableSize));
    }
    return out;
}

// The headers of the new image, which lie before any gap: the section
// count and table, the image's sizes, the directories that moved and the
// symbol table's place; the checksum 0, for the caller to set.
void patchHeaders(std::string& head, std::string_view image, const PeHeaders& h, const SectionPlan& plan,
                  uint64_t resourceSize) {
    const std::vector<PlacedSection>& table = plan.table;
    put16(head, h.peAt + PE_FH_NUMBER_OF_SECTIONS, (uint16_t)table.size());
    put32(head, h.peAt + PE_FH_POINTER_TO_SYMBOL_TABLE, plan.symbolTableAt);
    // Without a table the number of symbols must be 0 as well.
    if (!plan.symbolTableAt) put32(head, h.peAt + PE_FH_NUMBER_OF_SYMBOLS, 0);
    uint64_t oldTableEnd = h.sectionTableAt + h.sections.size() * PE_SECTION_HEADER_SIZE;
    uint64_t newTableEnd = h.sectionTableAt + table.size() * PE_SECTION_HEADER_SIZE;
    // Clears the longer of the two tables, so that no old header is left behind when there are now
    // fewer sections. A new section's header also relies on the zeros, as only some of its fields
    // are written.
    std::fill(head.begin() + h.sectionTableAt, head.begin() + std::max(oldTableEnd, newTableEnd), '\0');
    uint64_t imageEnd = alignUp(h.sizeOfHeaders, h.sectionAlignment), initializedData = 0;
    for (size_t i = 0; i < table.size(); i++) {
        const PlacedSection& placed = table[i];
        size_t at = h.sectionTableAt + i * PE_SECTION_HEADER_SIZE;
        if (placed.original) {
            // Taken from the original image, since the table in head has just been cleared. This
            // keeps the header fields that the plan does not carry, even when the section takes
            // another slot.
            head.replace(at, PE_SECTION_HEADER_SIZE, image.substr(h.sections[*placed.original].headerAt, PE_SECTION_HEADER_SIZE));
        } else {
            head.replace(at, placed.name.size(), placed.name);
        }
        put32(head, at + PE_SH_VIRTUAL_SIZE, placed.virtualSize);
        put32(head, at + PE_SH_VIRTUAL_ADDRESS, placed.virtualAddress);
        put32(head, at + PE_SH_SIZE_OF_RAW_DATA, placed.sizeOfRawData);
        put32(head, at + PE_SH_POINTER_TO_RAW_DATA, placed.pointerToRawData);
        put32(head, at + PE_SH_CHARACTERISTICS, placed.characteristics);
        // The same rule as in PeSection::virtualEnd: a virtual size of 0 means that the raw size
        // counts.
        uint64_t end =
            (uint64_t)placed.virtualAddress + (placed.virtualSize ? placed.virtualSize : placed.sizeOfRawData);
        imageEnd = std::max(imageEnd, alignUp(end, h.sectionAlignment));
        if (placed.characteristics & PE_SCN_CNT_INITIALIZED_DATA) initializedData += placed.sizeOfRawData;
    }
    put32(head, h.optionalAt() + PE_OH_SIZE_OF_IMAGE, (uint32_t)imageEnd);
    put32(head, h.optionalAt() + PE_OH_SIZE_OF_INITIALIZED_DATA,
          (uint32_t)std::min<uint64_t>(initializedData, UINT32_MAX));

    // An image with so few directories has no slot for resources. That is an error only when there
    // are some to write.
    if (h.directoryCount <= PE_DIRECTORY_RESOURCE) {
        if (plan.newResources) throw PackError("the executable's headers have no resource directory entry");
    } else {
        // With no resources left, address and size are both set to 0, so the header does not point
        // to an old section. Otherwise the size is the exact one from layOut, not the padded size
        // in the file.
        put32(head, h.directoryAt(PE_DIRECTORY_RESOURCE), plan.newResources ? table[*plan.newResources].virtualAddress : 0);
        put32(head, h.directoryAt(PE_DIRECTORY_RESOURCE) + 4, plan.newResources ? (uint32_t)resourceSize : 0);
    }
    if (h.directoryCount > PE_DIRECTORY_SECURITY) {
        // A signature covers the file's contents, so one made for the original would not fit the
        // new image.
        put32(head, h.directoryAt(PE_DIRECTORY_SECURITY), 0);
        put32(head, h.directoryAt(PE_DIRECTORY_SECURITY) + 4, 0);
    }
    for (const PlacedSection& placed : table) {
        // The first condition is needed: two empty optionals compare equal, so without it the new
        // resource section would match when no relocations move.
        if (plan.movedRelocations && placed.original == plan.movedRelocations) {
            // Unsigned, so a move down wraps and still adds up: from 0x4000 to 0x3000 delta is
            // 0xFFFFF000, and 0x4000 plus that is 0x3000 again in 32 bits.
            uint32_t delta = placed.virtualAddress - h.sections[*plan.movedRelocations].virtualAddress;
            put32(head, h.directoryAt(PE_DIRECTORY_BASERELOC), h.directory(PE_DIRECTORY_BASERELOC).rva + delta);
        }
    }
    put32(head, h.checkSumAt(), 0);
}

}  // namespace

// Returns the image with a gap where a resource gives only its size, for the caller to fill. The
// checksum field is left 0, since the sum depends on those bytes too.
SplitImage writeResourcesAround(const std::string& image, const std::vector<Resource>& resources) {
    const PeHeaders h = parsePeHeaders(image);
    const std::vector<TypeNode> tree = buildTree(resources);
    TreeLayout layout;
    // An empty list gives no layout and no section size, so planSections adds no section and
    // patchHeaders clears the directory.
    if (!tree.empty()) layout = layOut(tree);
    // The plan needs the size of the section, while the layout does not need its address, so
    // layOut comes first and the address goes in when the tree is written.
    SectionPlan plan = planSections(image, h, tree.empty() ? std::nullopt : std::optional<uint64_t>(layout.size));
    ImageOut out = writeBodies(image, h, plan, tree, layout);
    patchHeaders(out.parts.head, image, h, plan, layout.size);
    return std::move(out.parts);
}

std::string writeResources(const std::string& image, const std::vector<Resource>& resources) {
    // With no data left outside there is no gap, so the whole image ends up in split.head.
    for (const Resource& resource : resources) {
        if (resource.outsideSize) throw PackError("internal error: a resource without its data");
    }
    SplitImage split = writeResourcesAround(image, resources);
    // The checksum is computed only when the original had one; otherwise the 0 from patchHeaders
    // stays. It comes last because it sums the finished bytes.
    if (parsePeHeaders(image).checkSum != 0) updatePeChecksum(split.head);
    return std::move(split.head);
}

}  // namespace quorlin
