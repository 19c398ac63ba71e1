// Reading and rewriting the resources of a Windows x86-64 executable (PE32+),
// in portable code: the packer places the payload in the launcher with it on
// every system it runs on.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../text/display_text.h"
#include "pe_header.h"
#include "../text/pack_error.h"

namespace quorlin {

// A resource type or name: an integer id, or a string name when name is set.
struct ResourceId {
    uint16_t id = 0;
    std::u16string name;
    bool isName() const { return !name.empty(); }
};

struct Resource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::string data;
    // Set for data too large to hold in memory (the payload): only its size
    // is known here, and the caller writes the data into the image's gap.
    std::optional<uint64_t> outsideSize;
    uint64_t size() const { return outsideSize ? *outsideSize : data.size(); }
};

// A resource as it lies in an image: its data is a view of the image's
// bytes, which must outlive it.
struct ResourceView {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::string_view data;
};

// Well-known resource types.
constexpr uint16_t RT_ICON_ID = 3;
constexpr uint16_t RT_RCDATA_ID = 10;
constexpr uint16_t RT_GROUP_ICON_ID = 14;
constexpr uint16_t RT_MANIFEST_ID = 24;

// The order of entries in a resource directory: string names first, compared
// with ASCII letters upper-cased and then by UTF-16 code units, then integer
// ids ascending. A lookup by name upper-cases the name it looks for, so names
// should be stored in upper case, as resource compilers do; two names that
// differ only in case cannot share a directory.
bool resourceIdLess(const ResourceId& a, const ResourceId& b);

// All resources of a PE32+ image (the file's bytes), in the order of its
// resource tree, read in place. Throws PackError if the bytes are not a
// PE32+ image for x86-64 or its resource tree is malformed: anything outside
// the resource section, a directory reached twice (a loop back to a
// directory above it, or a subtree two entries share), a level below the
// languages, or more resource data or name text than the file holds. The
// work and memory stay within a small multiple of the image's size.
std::vector<ResourceView> resourceViews(std::string_view image);
// The same for any program's image, for reading only: also PE32 and machines
// other than x86-64 (a main program may be one).
std::vector<ResourceView> programResourceViews(std::string_view image, bool anyImage = true);
// The same, each resource's data copied, for an image to be rewritten.
std::vector<Resource> readResources(std::string_view image);

// The image carries a certificate table (an Authenticode signature), which
// writeResources drops.
bool carriesSignature(std::string_view image);

// A new image whose resource tree holds exactly `resources` (none: the image
// gets no resource section). The resource section replaces the old one when
// only the base relocations follow it, which then move behind it; otherwise a
// new section is appended. A certificate table and any other data after the
// last section are dropped (a COFF symbol table stays, after the sections).
// Throws PackError for duplicate resources, an image it cannot extend, or the
// faults readResources reports.
std::string writeResources(const std::string& image, const std::vector<Resource>& resources);

// Where a new resource section of resourceSize bytes (none: no resource
// section) goes in image, and which sections go with it: sections before
// the old resource section stay where they are; the new one replaces the
// old when only the base relocations follow it (they then move behind it),
// else it is appended. Throws PackError when the headers have no room for
// another section header or the image would outgrow 4 GiB.
struct PlacedSection {
    std::optional<size_t> original;  // the section of the image it is; none: the new resource section
    std::string name;
    uint32_t characteristics, virtualSize, virtualAddress, sizeOfRawData, pointerToRawData;
};
struct SectionPlan {
    std::vector<PlacedSection> table;  // the new section table, in order
    size_t keep = 0;                   // the image's sections [0, keep) stay where they were
    uint64_t prefixSize = 0;           // the bytes kept as they are: the headers and those sections
    std::optional<size_t> newResources;      // in table
    std::optional<size_t> movedRelocations;  // the image's section of base relocations, when it moves
    bool moveSymbols = false;                // the COFF symbol table follows the sections
    uint32_t symbolTableAt = 0;              // where it is in the new image; 0: none
};
SectionPlan planSections(std::string_view image, const PeHeaders& headers, std::optional<uint64_t> resourceSize);

// The same image around a gap that the data of the one resource with an
// outside size fills: head, gap, tail. The gap's offset does not depend on
// its size, so a caller can write the data first and the head after it. The
// image checksum is left for the caller, who alone sees the gap's bytes.
struct SplitImage {
    std::string head;
    uint64_t gapSize = 0;
    std::string tail;
};
SplitImage writeResourcesAround(const std::string& image, const std::vector<Resource>& resources);

}  // namespace quorlin
