// The resource writer, on a small real executable (built from fixtures/tiny-pe.c
// and tiny-pe.rc, path in QUORLIN_PE_FIXTURE): reading its resources, writing
// new ones, where the new section goes, the headers afterwards (checked with a
// reader of this file's own) and the inputs it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "../../packer/pack/launcher_image.h"
#include "../../packer/pe/pe_header.h"
#include "../../packer/pe/pe_resources.h"
#include "test_support.h"

using namespace quorlin;

namespace {

// The content of fixtures/tiny-pe.txt, which the fixture holds as RT_RCDATA 2 and 27.
const std::string FIXTURE_TEXT = "tiny fixture resource\n";

// Reads a little-endian value: the bytes 4C 01 give 0x14C. The casts keep a byte of 0x80 or more
// from being sign-extended into the upper bits, and at() throws when an offset lies past the end,
// so a bad offset in an image stops the test instead of reading stray memory.
uint32_t get16(const std::string& b, size_t at) { return (uint8_t)b.at(at) | (uint8_t)b.at(at + 1) << 8; }
uint32_t get32(const std::string& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }
// Stores the low 16 bits and drops the rest, in place: the image must already reach at + 2, since
// at() throws rather than growing the string.
void set16(std::string& b, size_t at, uint32_t v) {
    b.at(at) = (char)v;
    b.at(at + 1) = (char)(v >> 8);
}
void set32(std::string& b, size_t at, uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}
// The smallest multiple of a that is not below v: 4097 with a of 4096 gives 8192, and 4096 stays
// 4096. It works for any nonzero a, not just powers of two, and in 64 bits, so that an end near 4
// GiB does not wrap.
uint64_t roundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// What the tests look at in the headers.
struct SectionInfo {
    std::string name;
    uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
    // Widened before the addition: an address and size whose sum passes 2^32 must give a large
    // end, not a small wrapped one that would pass the overlap checks.
    uint64_t virtualEnd() const { return (uint64_t)virtualAddress + virtualSize; }
};
struct ImageInfo {
    // File offsets into the inspected image, while the address fields of the sections are relative
    // to the loaded image.
    size_t peAt, optionalAt, sectionTableAt;
    uint32_t sectionAlignment, fileAlignment, sizeOfImage, sizeOfHeaders, checkSum, initializedData;
    uint32_t symbolTable;
    std::vector<SectionInfo> sections;
    // Holds for a PE32+ optional header, whose data directories start at byte 112, each a 4-byte
    // address and a 4-byte size. The tests use index 2 (resources), 4 (certificates) and 5
    // (relocations); index 2 is at 112 + 16 = 128.
    size_t directoryAt(int index) const { return optionalAt + 112 + 8 * index; }
    size_t checkSumAt() const { return optionalAt + 64; }
    // Looks the address up by the sections' sizes in memory, not in the file. The pointer leads
    // into this object's vector, so the ImageInfo must outlive it; null means that no section
    // covers the address.
    const SectionInfo* sectionHolding(uint32_t rva) const {
        for (const SectionInfo& s : sections) {
            if (rva >= s.virtualAddress && rva < s.virtualEnd()) return &s;
        }
        return nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const SectionInfo& s : sections) out.push_back(s.name);
        return out;
    }
};

// Takes the image at its word: neither the signatures nor the PE32+ magic are checked, so it is
// meant for the fixture and what the writer makes of it. The result is a snapshot; after a change
// to the image it has to be taken again.
ImageInfo inspect(const std::string& image) {
    ImageInfo info{};
    info.peAt = get32(image, 0x3C);
    size_t sectionCount = get16(image, info.peAt + 6);
    info.symbolTable = get32(image, info.peAt + 12);
    // The 4-byte signature and the 20-byte file header come before the optional header.
    info.optionalAt = info.peAt + 24;
    // The section table follows the optional header, whose size is read from the file header
    // instead of being assumed.
    info.sectionTableAt = info.optionalAt + get16(image, info.peAt + 20);
    info.initializedData = get32(image, info.optionalAt + 8);
    info.sectionAlignment = get32(image, info.optionalAt + 32);
    info.fileAlignment = get32(image, info.optionalAt + 36);
    info.sizeOfImage = get32(image, info.optionalAt + 56);
    info.sizeOfHeaders = get32(image, info.optionalAt + 60);
    info.checkSum = get32(image, info.optionalAt + 64);
    for (size_t i = 0; i < sectionCount; i++) {
        size_t at = info.sectionTableAt + 40 * i;
        std::string name = image.substr(at, 8);
        // A name shorter than eight bytes is padded with zeros, but one of exactly eight has no
        // terminator and is kept whole.
        name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
        info.sections.push_back({name, get32(image, at + 8), get32(image, at + 12), get32(image, at + 16),
                                 get32(image, at + 20), get32(image, at + 36)});
    }
    return info;
}

uint32_t directoryRva(const std::string& image, int index) { return get32(image, inspect(image).directoryAt(index)); }

// The PE checksum, folded after every 16-bit word.
uint32_t checksumOf(std::string image, size_t fieldAt) {
    // The field that holds the checksum counts as zero in the sum. The image is passed by value,
    // so the caller's copy keeps its field.
    set32(image, fieldAt, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        // An image of odd length is summed as if one more zero byte followed.
        sum += (uint8_t)image[i] | (i + 1 < image.size() ? (uint8_t)image[i + 1] << 8 : 0);
        // The carry is added back at the low end: 0xFFFF + 0x0002 = 0x10001 becomes 0x0001 + 1 =
        // 2. After each fold the sum is at most 0xFFFF, so the next addition cannot overflow.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The file's length is added last and is not folded in.
    return sum + (uint32_t)image.size();
}

// The data entries of a resource tree, walked by the directories' counts; the
// named entries (high bit set in the name field) must come first.
struct DataEntry {
    uint32_t rva, size;
};
// Levels 0, 1 and 2 are types, names and languages. root is a file offset and offset is counted
// from it, as the tree's own links are. The level, not the links' high bit, ends the recursion, so
// even a looping tree is followed no deeper than three directories.
void collectDataEntries(const std::string& image, size_t root, uint32_t offset, int level,
                        std::vector<DataEntry>& out) {
    size_t directory = root + offset;
    // A directory's 16-byte header ends with two counts, the named entries at byte 12 and those
    // with ids at byte 14; the 8-byte entries follow at once.
    uint32_t named = get16(image, directory + 12), total = named + get16(image, directory + 14);
    for (uint32_t i = 0; i < total; i++) {
        size_t entry = directory + 16 + 8 * i;
        EXPECT_EQ(get32(image, entry) >> 31, i < named ? 1u : 0u) << "entry " << i << " of the directory at " << offset;
        uint32_t target = get32(image, entry + 4);
        if (level < 2) {
            // The high bit of a link marks a directory and is no part of the offset.
            collectDataEntries(image, root, target & 0x7FFFFFFF, level + 1, out);
        } else {
            // Unlike the links, the address in a data entry is relative to the loaded image, not
            // to the root of the tree.
            out.push_back({get32(image, root + target), get32(image, root + target + 4)});
        }
    }
}

// What the loader and signing tools rely on: sections in address order, each
// aligned and clear of the others, the sizes the headers state, the resource
// directory filling its section with the data 8-byte aligned, nothing after the last section but a COFF
// symbol table, and the checksum when the image has one.
void expectValidLayout(const std::string& image) {
    ImageInfo info = inspect(image);
    ASSERT_FALSE(info.sections.empty());
    EXPECT_LE(info.sectionTableAt + 40 * info.sections.size(), info.sizeOfHeaders);
    // Both ends start after the headers, so the first section is also checked for being clear of
    // them.
    uint64_t virtualEnd = info.sizeOfHeaders, fileEnd = info.sizeOfHeaders, initializedData = 0;
    for (const SectionInfo& s : info.sections) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.virtualAddress % info.sectionAlignment, 0u);
        EXPECT_GE(s.virtualAddress, virtualEnd);
        // The next section may start no earlier than the next alignment boundary: with 0x1000, a
        // section at 0x3000 of 0x234 bytes moves the end to 0x4000. After the last section this is
        // what SizeOfImage has to be.
        virtualEnd = roundUp(s.virtualEnd(), info.sectionAlignment);
        EXPECT_EQ(s.rawSize % info.fileAlignment, 0u);
        // A section without bytes in the file, as for zero-initialised data, has no meaningful
        // file pointer and must not move fileEnd.
        if (s.rawSize != 0) {
            EXPECT_EQ(s.rawPointer % info.fileAlignment, 0u);
            EXPECT_GE(s.rawPointer, fileEnd);
            fileEnd = (uint64_t)s.rawPointer + s.rawSize;
        }
        // 0x40 marks a section as initialized data; the headers state the sum of the raw sizes of
        // these sections.
        if (s.characteristics & 0x40) initializedData += s.rawSize;
    }
    EXPECT_EQ(info.sizeOfImage, virtualEnd);
    EXPECT_EQ(info.initializedData, initializedData);
    if (info.symbolTable != 0) {
        // The symbol table has to start right where the last raw data ends. The file's end is not
        // checked in this case, as the length of the string table behind the symbols is not read
        // here.
        EXPECT_EQ(info.symbolTable, fileEnd);
    } else {
        EXPECT_EQ(image.size(), fileEnd) << "bytes after the last section";
    }
    uint32_t resources = get32(image, info.directoryAt(2)), resourcesSize = get32(image, info.directoryAt(2) + 4);
    if (resources != 0) {
        const SectionInfo* section = info.sectionHolding(resources);
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->name, ".rsrc");
        EXPECT_EQ(section->virtualAddress, resources);
        EXPECT_EQ(section->virtualSize, resourcesSize);
        std::vector<DataEntry> entries;
        // The section's file pointer serves as the root of the tree because the directory starts
        // at the section's first byte, which was checked just above.
        collectDataEntries(image, section->rawPointer, 0, 0, entries);
        uint64_t dataEnd = 0;
        for (const DataEntry& entry : entries) {
            EXPECT_EQ(entry.rva % 8, 0u) << "data at " << entry.rva;
            EXPECT_GE(entry.rva, resources);
            dataEnd = std::max<uint64_t>(dataEnd, (uint64_t)entry.rva + entry.size);
        }
        // The directory's size ends with the last byte of the furthest data, without padding. A
        // tree without any data would fail here, so an image without resources must have a zero
        // directory rather than an empty tree.
        EXPECT_EQ(dataEnd, (uint64_t)resources + resourcesSize);
    }
    uint32_t relocations = get32(image, info.directoryAt(5)), relocationsSize = get32(image, info.directoryAt(5) + 4);
    if (relocations != 0) {
        const SectionInfo* section = info.sectionHolding(relocations);
        ASSERT_NE(section, nullptr);
        EXPECT_LE((uint64_t)relocations + relocationsSize, section->virtualEnd());
    }
    // Changing the image invalidates a signature over it, so no written image may still point at
    // one.
    EXPECT_EQ(get32(image, info.directoryAt(4)), 0u) << "a certificate table";
    // Zero means that the image carries no checksum, and then there is nothing to compare.
    if (info.checkSum != 0) {
        EXPECT_EQ(info.checkSum, checksumOf(image, info.checkSumAt()));
    }
}

std::string idText(const ResourceId& id) { return id.isName() ? toUtf8(id.name) : std::to_string(id.id); }

// One line per resource, for comparisons whose failures read well.
std::vector<std::string> summary(const std::vector<Resource>& resources) {
    // The data appears as its size and a hash, so a mismatch in a payload of 3 MiB prints one line
    // and not the bytes. The order of the lines counts, so comparing two summaries also compares
    // the order of the resources.
    std::vector<std::string> lines;
    for (const Resource& r : resources) {
        lines.push_back(idText(r.type) + "/" + idText(r.name) + "/" + std::to_string(r.language) + " cp" +
                        std::to_string(r.codePage) + " " + std::to_string(r.data.size()) + " bytes #" +
                        std::to_string(std::hash<std::string>()(r.data)));
    }
    return lines;
}

Resource resource(ResourceId type, ResourceId name, uint16_t language, std::string data, uint32_t codePage = 0) {
    return {std::move(type), std::move(name), language, codePage, std::move(data), std::nullopt};
}
ResourceId id(uint16_t value) { return {value, {}}; }
ResourceId named(const std::u16string& value) { return {0, value}; }

// The same size and seed give the same bytes in every run, and the unsigned arithmetic wraps by
// design. The top byte of each step is taken because the low bits of such a generator repeat after
// short periods.
std::string pseudoRandom(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = (char)(seed >> 24);
    }
    return out;
}

// RT_RCDATA is type 10. The language is not looked at, so a payload in any language matches.
bool isPayload(const Resource& r) { return !r.type.isName() && r.type.id == 10 && !r.name.isName() && r.name.id == 27; }

class PeResources : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = testsupport::peFixture();
        // Skipping in SetUp also keeps the test body from running, so the tests may take a
        // nonempty fixture for granted.
        if (fixture.empty()) GTEST_SKIP() << "QUORLIN_PE_FIXTURE is not set";
        // A fatal failure here stops the test before its body as well; each test then starts from
        // freshly read resources and may change its own copies freely.
        ASSERT_NO_THROW(fixtureResources = readResources(fixture));
    }

    // The fixture's resources with the payload (RT_RCDATA 27) replaced by data,
    // or removed when data is null.
    std::vector<Resource> withPayload(const std::string* data) const {
        std::vector<Resource> out;
        for (const Resource& r : fixtureResources) {
            if (!isPayload(r)) {
                out.push_back(r);
            } else if (data) {
                // The replacement stays at the old one's place but gets code page 0. Comparisons
                // with images in which just the data was exchanged therefore count on the
                // fixture's payload having code page 0 too.
                out.push_back(resource(r.type, r.name, r.language, *data));
            }
        }
        return out;
    }

    std::string fixture;
    std::vector<Resource> fixtureResources;
};

// The order is by type, then name, then language. Later tests compare summaries line by line and
// rely on it.
TEST_F(PeResources, ReadsTheFixturesResourcesInTreeOrder) {
    ASSERT_EQ(fixtureResources.size(), 3u);
    std::vector<std::string> keys;
    for (const Resource& r : fixtureResources) {
        keys.push_back(idText(r.type) + "/" + idText(r.name) + "/" + std::to_string(r.language));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"10/2/0", "10/27/0", "24/1/0"}));
    EXPECT_EQ(fixtureResources[0].data, FIXTURE_TEXT);
    EXPECT_EQ(fixtureResources[1].data, FIXTURE_TEXT);
    // rfind with position 0 can match at the start alone, so this checks a prefix.
    EXPECT_EQ(fixtureResources[2].data.rfind("<?xml", 0), 0u);
    EXPECT_NE(fixtureResources[2].data.find("</assembly>"), std::string::npos);
}

// Checks the checker: what the linker wrote passes it, checksum included.
TEST_F(PeResources, TheFixtureMeetsTheLayoutChecks) {
    expectValidLayout(fixture);
    ImageInfo info = inspect(fixture);
    // expectValidLayout passes over a checksum of zero, so without this line the checksum
    // comparison might not have been made at all.
    EXPECT_NE(info.checkSum, 0u);
    std::vector<std::string> names = info.names();
    ASSERT_GE(names.size(), 2u);
    // Other tests find the resource section by counting back from the end of the table and expect
    // the relocations behind it.
    EXPECT_EQ(names[names.size() - 2], ".rsrc");
    EXPECT_EQ(names.back(), ".reloc");
}

// The writer need not reproduce the linker's bytes, so the first writing is compared by content.
// The second starts from the writer's own output and must change nothing.
TEST_F(PeResources, RoundTripKeepsEveryResourceAndIsStable) {
    std::string once = writeResources(fixture, fixtureResources);
    expectValidLayout(once);
    EXPECT_EQ(summary(readResources(once)), summary(fixtureResources));
    EXPECT_EQ(inspect(once).names(), inspect(fixture).names());
    EXPECT_EQ(writeResources(once, readResources(once)), once);
}

// The writer has to sort for itself: a set with a named type and a numeric one is written twice in
// one order, then reversed, and all three images must be equal.
TEST_F(PeResources, SameResourcesInAnyOrderGiveTheSameBytes) {
    std::vector<Resource> resources = withPayload(nullptr);
    resources.push_back(resource(named(u"QUORLIN"), id(5), 0, "five"));
    resources.push_back(resource(id(10), id(27), 0, pseudoRandom(1000, 7)));
    std::string first = writeResources(fixture, resources);
    EXPECT_EQ(writeResources(fixture, resources), first);
    std::reverse(resources.begin(), resources.end());
    EXPECT_EQ(writeResources(fixture, resources), first);
}

TEST_F(PeResources, ReplacesOrAddsThePayload) {
    struct Case {
        size_t size;
        bool payloadAlreadyThere;
    } cases[] = {{1, true}, {0, true}, {3 << 20, true}, {1, false}, {0, false}, {3 << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.payloadAlreadyThere ? " bytes replacing" : " bytes added"));
        // For the cases that add a payload, the input is first written without one, so it has been
        // through the writer already.
        std::string input = c.payloadAlreadyThere ? fixture : writeResources(fixture, withPayload(nullptr));
        std::string payload = pseudoRandom(c.size, (uint32_t)c.size);
        std::vector<Resource> resources = readResources(input);
        auto it = std::find_if(resources.begin(), resources.end(), isPayload);
        // Makes sure that the input really is what the case claims before either branch is taken.
        ASSERT_EQ(it != resources.end(), c.payloadAlreadyThere);
        if (it != resources.end()) {
            it->data = payload;
        } else {
            // The new resource goes to the end of the list, while withPayload leaves it between
            // the others; the summaries below agree because reading returns the order of the tree.
            resources.push_back(resource(id(10), id(27), 0, payload));
        }

        std::string out = writeResources(input, resources);
        expectValidLayout(out);
        std::vector<Resource> back = readResources(out);
        EXPECT_EQ(summary(back), summary(withPayload(&payload)));
        it = std::find_if(back.begin(), back.end(), isPayload);
        ASSERT_NE(it, back.end());
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of payload.
        EXPECT_TRUE(it->data == payload);

        ImageInfo info = inspect(out);
        EXPECT_EQ(info.names(), inspect(fixture).names());
        // An empty payload would be found at offset 0 and a single byte almost anywhere, so
        // searching the file makes sense for the large payloads alone.
        if (c.size > 1) {  // where the data sits: 8-byte aligned inside .rsrc
            const SectionInfo* rsrc = info.sectionHolding(directoryRva(out, 2));
            ASSERT_NE(rsrc, nullptr);
            size_t at = out.find(payload);
            ASSERT_NE(at, std::string::npos);
            EXPECT_GE(at, rsrc->rawPointer);
            EXPECT_LE(at + c.size, (uint64_t)rsrc->rawPointer + rsrc->virtualSize);
            EXPECT_EQ((at - rsrc->rawPointer) % 8, 0u);
        }
    }
}

TEST_F(PeResources, WritesEntriesInLookupOrder) {
    // The order is shuffled on purpose, and each resource's data is a letter that identifies it
    // afterwards. "ab" against "A_" tells the comparisons apart: upper-cased, B (0x42) sorts
    // before the underscore (0x5F), while a raw comparison would put b (0x62) after it.
    std::vector<Resource> resources = {
        resource(id(10), id(300), 0, "a"),
        resource(id(10), named(u"C"), 0, "b"),
        resource(named(u"ZTYPE"), id(1), 0, "c"),
        resource(id(10), id(3), 1033, "d"),
        resource(id(10), id(3), 0, "e", 1252),
        resource(id(10), id(3), 7, "f"),
        resource(id(10), named(u"A_"), 0, "g"),
        resource(id(10), named(u"B"), 0, "h"),
        resource(named(u"ATYPE"), named(u"NAME"), 0, "i"),
        resource(id(10), named(u"ab"), 0, "j"),
        resource(id(10), named(u"A"), 0, "k"),
        resource(id(10), id(27), 0, ""),
    };
    std::string out = writeResources(fixture, resources);
    expectValidLayout(out);
    std::vector<std::string> order;
    for (const Resource& r : readResources(out)) {
        order.push_back(idText(r.type) + "/" + idText(r.name) + "/" + std::to_string(r.language) + "=" + r.data +
                        (r.codePage ? " cp" + std::to_string(r.codePage) : ""));
    }
    // Names before ids; names compared with letters upper-cased ("ab" before
    // "A_"), ids and languages ascending.
    EXPECT_EQ(order, (std::vector<std::string>{"ATYPE/NAME/0=i", "ZTYPE/1/0=c", "10/A/0=k", "10/ab/0=j", "10/A_/0=g",
                                               "10/B/0=h", "10/C/0=b", "10/3/0=e cp1252", "10/3/7=f", "10/3/1033=d",
                                               "10/27/0=", "10/300/0=a"}));
}

TEST_F(PeResources, RefusesResourcesTheTreeCannotHold) {
    // The pairs that differ only in case also differ in language or name id, so they are refused
    // for the clashing names and not as plain duplicates. The last case is one unit over what the
    // 16-bit length before a name in the tree can state.
    struct Case {
        const char* what;
        std::vector<Resource> resources;
    } cases[] = {
        {"same type, name and language", {resource(id(10), id(27), 0, "a"), resource(id(10), id(27), 0, "b")}},
        {"names differing only in case",
         {resource(id(10), named(u"ABC"), 0, "a"), resource(id(10), named(u"abc"), 1, "b")}},
        {"types differing only in case", {resource(named(u"T"), id(1), 0, "a"), resource(named(u"t"), id(2), 0, "b")}},
        {"a name over 65535 units", {resource(id(10), named(std::u16string(65536, u'N')), 0, "a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(writeResources(fixture, c.resources), PackError);
    }
}

// Without resources the section disappears along with its directory entry, and the relocations
// become the last section. Adding resources again has to put the new section in front of them,
// which restores the original list of names.
TEST_F(PeResources, RemovesAllResourcesAndAddsThemBack) {
    ImageInfo before = inspect(fixture);
    std::string bare = writeResources(fixture, {});
    expectValidLayout(bare);
    EXPECT_TRUE(readResources(bare).empty());
    EXPECT_EQ(directoryRva(bare, 2), 0u);
    std::vector<std::string> names = inspect(bare).names();
    EXPECT_EQ(names.size(), before.sections.size() - 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".rsrc"), 0);
    EXPECT_EQ(names.back(), ".reloc");

    std::string again = writeResources(bare, fixtureResources);
    expectValidLayout(again);
    EXPECT_EQ(summary(readResources(again)), summary(fixtureResources));
    EXPECT_EQ(inspect(again).names(), before.names());
}

// Images changed so that each way of placing the new section is taken.
void dropTrailingRelocations(std::string& image) {
    ImageInfo info = inspect(image);
    const SectionInfo last = info.sections.back();
    // Takes the section out everywhere it is recorded: the count, its 40-byte header, its
    // directory entry, the image size and the bytes in the file. The checksum and the initialized
    // data size keep their old values, as the layout checks run on the written image and not on
    // this one.
    set16(image, info.peAt + 6, (uint32_t)info.sections.size() - 1);
    std::fill_n(image.begin() + info.sectionTableAt + 40 * (info.sections.size() - 1), 40, '\0');
    set32(image, info.directoryAt(5), 0);
    set32(image, info.directoryAt(5) + 4, 0);
    // The image now ends where the removed section began, which is an aligned address.
    set32(image, info.optionalAt + 56, last.virtualAddress);
    image.resize(last.rawPointer);
}
// The section itself stays, but no directory points at it any more. The writer then has to treat
// it as one whose address may be in use, and cannot move it to make room.
void unlinkRelocations(std::string& image) {
    set32(image, inspect(image).directoryAt(5), 0);
    set32(image, inspect(image).directoryAt(5) + 4, 0);
}
// The length is given because the bytes contain zeros, at which a plain literal would end.
const std::string CERTIFICATE = std::string("\x18\0\0\0\0\x02\x02\0", 8) + "CERTIFICATE BYTES";
void addCertificate(std::string& image) {
    // A certificate table starts on an 8-byte boundary. The padding must come first, so that the
    // size stored next is the offset at which the table begins.
    image.resize(roundUp(image.size(), 8), '\0');
    // This directory holds a file offset, unlike the others, which hold addresses in the loaded
    // image.
    set32(image, inspect(image).directoryAt(4), (uint32_t)image.size());
    set32(image, inspect(image).directoryAt(4) + 4, (uint32_t)CERTIFICATE.size());
    image += CERTIFICATE;
}
// Two 18-byte symbols, then the string table: its size, then "abc".
const std::string SYMBOLS = std::string(36, 's') + std::string("\x08\0\0\0abc\0", 8);
void addSymbolTable(std::string& image) {
    ImageInfo info = inspect(image);
    // The table's file offset and its number of symbols go into the file header; the offset has to
    // be taken before the symbols are appended.
    set32(image, info.peAt + 12, (uint32_t)image.size());
    set32(image, info.peAt + 16, 2);
    image += SYMBOLS;
}

// The old place can be reused when the resources come last or when just the relocations follow,
// since those can be moved behind the new section. Otherwise the old section stays and a second
// .rsrc is added at the end.
TEST_F(PeResources, PlacesTheResourceSectionAfterTheOthers) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        std::vector<std::string> lastSections;  // after writing
        int sectionsAdded;
        bool inPlace;  // the new .rsrc where the old one was
    } cases[] = {
        {"followed by relocations", [](std::string&) {}, {".rsrc", ".reloc"}, 0, true},
        {"last", dropTrailingRelocations, {".rsrc"}, 0, true},
        {"followed by another section", unlinkRelocations, {".rsrc", ".reloc", ".rsrc"}, 1, false},
        {"signed", addCertificate, {".rsrc", ".reloc"}, 0, true},
        {"with a symbol table", addSymbolTable, {".rsrc", ".reloc"}, 0, true},
    };
    std::string payload = pseudoRandom(5000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string input = fixture;
        c.change(input);
        // Taken after the change, so that counts and addresses are compared with the input the
        // writer really got.
        ImageInfo in = inspect(input);
        std::string out = writeResources(input, withPayload(&payload));
        expectValidLayout(out);
        EXPECT_EQ(summary(readResources(out)), summary(withPayload(&payload)));

        ImageInfo info = inspect(out);
        std::vector<std::string> names = info.names();
        ASSERT_GE(names.size(), c.lastSections.size());
        EXPECT_EQ(std::vector<std::string>(names.end() - c.lastSections.size(), names.end()), c.lastSections);
        EXPECT_EQ(names.size(), in.sections.size() + c.sectionsAdded);
        EXPECT_EQ(directoryRva(out, 2) == directoryRva(input, 2), c.inPlace);
        // Sections before the resources keep their headers.
        for (size_t i = 0; i + 2 < in.sections.size(); i++) {
            // The last two headers are left out because the resources and the relocations may
            // change. The input's table offset serves both images: the table itself must not move.
            EXPECT_EQ(out.substr(in.sectionTableAt + 40 * i, 40), input.substr(in.sectionTableAt + 40 * i, 40));
        }
        if (in.symbolTable != 0) {
            // The substring runs to the end of the file, so the symbols must be whole, at the
            // place the new header states, with nothing after them.
            EXPECT_EQ(out.substr(info.symbolTable), SYMBOLS);
        }
        EXPECT_EQ(out.find(CERTIFICATE), std::string::npos);
    }
}

// The plan alone, over the sets of resources a packing writes: none, the
// old section's size, and one that grows past it; with the relocations last
// or, unlinked, staying where they are. New sections follow the kept ones
// without a gap or an overlap, in the file and in memory.
TEST_F(PeResources, PlansTheNewSectionTable) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        std::optional<uint64_t> resourceSize;
        std::vector<std::string> lastSections;
        bool relocationsMove;
    } cases[] = {
        {"no resources", [](std::string&) {}, std::nullopt, {".reloc"}, true},
        {"a small resource section", [](std::string&) {}, 100, {".rsrc", ".reloc"}, true},
        {"a resource section larger than the old", [](std::string&) {}, 3 << 20, {".rsrc", ".reloc"}, true},
        {"relocations in use elsewhere", unlinkRelocations, 5000, {".rsrc", ".reloc", ".rsrc"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = fixture;
        c.change(image);
        PeHeaders headers = parsePeHeaders(image);
        SectionPlan plan = planSections(image, headers, c.resourceSize);
        ASSERT_GE(plan.table.size(), c.lastSections.size());
        std::vector<std::string> names;
        for (const PlacedSection& placed : plan.table) names.push_back(placed.name);
        EXPECT_EQ(std::vector<std::string>(names.end() - c.lastSections.size(), names.end()), c.lastSections);
        EXPECT_EQ(plan.newResources.has_value(), c.resourceSize.has_value());
        // newResources is an index into the table. The entry has no original section, and its
        // virtual size is the exact size asked for; just the size in the file is rounded up.
        if (plan.newResources) {
            EXPECT_FALSE(plan.table[*plan.newResources].original);
            EXPECT_EQ(plan.table[*plan.newResources].virtualSize, *c.resourceSize);
        }
        EXPECT_EQ(plan.movedRelocations.has_value(), c.relocationsMove);
        // The prefix is the part of the file that is kept as it stands, so the first new section
        // with data must start right at its end.
        uint64_t fileEnd = plan.prefixSize, virtualEnd = 0;
        for (size_t i = 0; i < plan.table.size(); i++) {
            const PlacedSection& placed = plan.table[i];
            EXPECT_EQ(placed.virtualAddress % headers.sectionAlignment, 0u) << placed.name;
            EXPECT_GE(placed.virtualAddress, virtualEnd) << placed.name;
            // Takes the larger of the two sizes, since raw data can be longer than the virtual
            // size through the file alignment.
            virtualEnd = (uint64_t)placed.virtualAddress + std::max(placed.virtualSize, placed.sizeOfRawData);
            if (i < plan.keep) {
                // The first entries, up to keep, are the old sections in their old order; the
                // checks below concern the ones placed anew.
                EXPECT_EQ(placed.original, i);
                continue;
            }
            EXPECT_EQ(placed.sizeOfRawData % headers.fileAlignment, 0u) << placed.name;
            if (placed.sizeOfRawData == 0) continue;
            // Equality rather than a lower bound rules out gaps as well as overlaps.
            EXPECT_EQ(placed.pointerToRawData, fileEnd) << placed.name;
            fileEnd += placed.sizeOfRawData;
        }
    }
}

TEST_F(PeResources, AddsASectionHeaderOnlyWhereTheHeadersHaveRoom) {
    std::string crowded = fixture;
    ImageInfo info = inspect(crowded);
    // Fills the free space behind the section table with nonzero bytes, so that it no longer looks
    // like room for another header.
    std::fill(crowded.begin() + info.sectionTableAt + 40 * info.sections.size(), crowded.begin() + info.sizeOfHeaders,
              '\xCC');
    std::string payload = "payload";
    // Works because the section keeps its place and its 40-byte header is reused.
    EXPECT_NO_THROW(expectValidLayout(writeResources(crowded, withPayload(&payload))));
    // Now the resources need an additional header, for which the crowded headers have no room.
    unlinkRelocations(crowded);
    EXPECT_THROW(writeResources(crowded, withPayload(&payload)), PackError);
}

TEST_F(PeResources, RefusesWhatIsNotAnX86_64Executable) {
    ImageInfo info = inspect(fixture);
    // Gives a copy of the fixture with one 16-bit field replaced, so the cases do not affect each
    // other.
    auto changed = [&](size_t at, uint32_t value) {
        std::string image = fixture;
        set16(image, at, value);
        return image;
    };
    struct Case {
        const char* what;
        std::string image;
        // False for files whose headers are intact but whose sections are cut off: they are
        // recognised as x86-64 executables, so any refusal will do and its wording is left open.
        bool saysX86_64;
    } cases[] = {
        {"empty", "", true},
        {"text", pseudoRandom(4096, 3), true},
        {"only an MZ header", "MZ" + std::string(200, '\0'), true},
        {"a PE32 header", changed(info.optionalAt, 0x10B), true},
        {"an i386 machine", changed(info.peAt + 4, 0x14C), true},
        {"truncated in the file header", fixture.substr(0, info.peAt + 12), true},
        {"truncated in the section table", fixture.substr(0, info.sectionTableAt + 60), true},
        {"truncated in the resources", fixture.substr(0, info.sections[info.sections.size() - 2].rawPointer + 16),
         false},
        {"missing its last byte", fixture.substr(0, fixture.size() - 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reading and writing must both refuse the image, since either can be the first to meet
        // it.
        for (int write = 0; write < 2; write++) {
            std::string message = testsupport::refusal(
                [&] { write ? (void)writeResources(c.image, fixtureResources) : (void)readResources(c.image); });
            EXPECT_NE(message, "") << (write ? "written" : "read");
            if (c.saysX86_64) EXPECT_NE(message.find("not a Windows x86-64 executable"), std::string::npos) << message;
        }
    }
}

TEST_F(PeResources, RefusesAMalformedResourceTree) {
    ImageInfo info = inspect(fixture);
    const SectionInfo* rsrc = info.sectionHolding(directoryRva(fixture, 2));
    ASSERT_NE(rsrc, nullptr);
    // Turns the directory's address into a file offset through the section that holds it.
    // Everything below is an offset in the file, too.
    const size_t root = rsrc->rawPointer + (directoryRva(fixture, 2) - rsrc->virtualAddress);
    // The root's first entry (a type), its first name and that name's first language.
    const size_t nameDirectory = root + (get32(fixture, root + 20) & 0x7FFFFFFF);
    // Byte 20 of a directory is the link of its first entry: 16 bytes of header, then the entry's
    // 4-byte name or id.
    const size_t languageDirectory = root + (get32(fixture, nameDirectory + 20) & 0x7FFFFFFF);
    // No mask here: a language entry links to a data entry, so its high bit is clear.
    const size_t dataEntry = root + get32(fixture, languageDirectory + 20);
    // Each case overwrites four bytes of the sound fixture and names the words expected in the
    // refusal. At root + 28 lies the link of the second entry (16 + 8 + 4), which is made equal to
    // the first one's. At root + 14 the value sets the count of ids to 65535, whose entries would
    // take 524,280 bytes, and also clears two bytes of the first entry.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        const char* says;
    } cases[] = {
        {"more entries than the section holds", root + 14, 0xFFFF, "a directory outside the resource section"},
        {"a type pointing at data", root + 20, get32(fixture, root + 20) & 0x7FFFFFFF, "a resource above the language"},
        {"a language pointing at a directory", languageDirectory + 20, 0x80000000 | (uint32_t)(nameDirectory - root),
         "deeper than a resource tree goes"},
        {"a name pointing back at the root", nameDirectory + 20, 0x80000000, "loops back to one above it (at 0x0)"},
        {"a name pointing at its own directory", nameDirectory + 20, 0x80000000 | (uint32_t)(nameDirectory - root),
         "loops back"},
        {"a directory beyond the section", root + 20, 0x8FFFFFF0, "a directory outside the resource section"},
        {"a name beyond the section", root + 16, 0x8FFFFFF0, "a name outside the resource section"},
        {"one directory under two types", root + 28, get32(fixture, root + 20), "a directory that two entries share"},
        {"data outside the image", dataEntry, 0xFFFFF000, "resource data outside the image's sections"},
        {"a directory outside every section", info.directoryAt(2), 0x7FFF0000, "outside the image's sections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = fixture;
        set32(image, c.at, c.value);
        std::string message = testsupport::refusal([&] { readResources(image); });
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

// The executable written with its payload streamed to disk is the one built
// in memory, byte for byte (the image checksum included), whatever the
// payload's size and parity and whatever goes before and after it.
TEST_F(PeResources, StreamedExecutableIsTheOneBuiltInMemory) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/quorlin-streamed-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    struct Case {
        size_t payloadSize;
        bool console, version;
    } cases[] = {{0, false, false}, {1, true, false}, {3, false, true}, {70001, true, true}, {1 << 20, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payloadSize) + " bytes");
        LauncherContent content;
        content.payload = pseudoRandom(c.payloadSize, 3);
        // The index has an odd length, as does the version below, so what follows can start at
        // either parity; the checksum works on 16-bit words and would show a word split wrongly.
        content.entryIndex = pseudoRandom(101, 4);
        content.unpackTemplate = u"{CACHE_DIR}\\Odd\\x";
        content.console = c.console;
        if (c.version) content.version = pseudoRandom(77, 5);
        LauncherImage inMemory = buildLauncherImage(fixture, content);

        std::filesystem::path output = folder / "app.exe";
        OutputFile file(output, true);
        // The payload is handed over piece by piece, and its size and entry index are returned
        // after the last piece, so the writer learns them when the payload's bytes have already
        // gone out.
        bool replaced = writeLauncher(file, fixture, content, [&](ByteSink& sink) {
            // Pieces of 4097 bytes make every second one start at an odd offset: 70,001 bytes go
            // out as 17 full pieces and one of 352. An empty payload makes no call at all.
            for (size_t at = 0; at < content.payload.size(); at += 4097) {  // odd pieces
                sink.write(content.payload.data() + at, std::min<size_t>(4097, content.payload.size() - at));
            }
            return StreamedPayload{content.payload.size(), content.entryIndex};
        });
        // The file is read back from its final path, so it has to be committed first.
        file.commit();
        std::ifstream in(output, std::ios::binary);
        std::string streamed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(streamed == inMemory.bytes);
        EXPECT_EQ(replaced, inMemory.replacedPayload);
        EXPECT_EQ(peChecksum(streamed), computePeChecksum(streamed));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
