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

// Little-endian fields of a byte string, as PE and .ico files store them.
uint16_t get16(std::string_view bytes, size_t at);
uint32_t get32(std::string_view bytes, size_t at);
void append16(std::string& bytes, uint16_t value);
void append32(std::string& bytes, uint32_t value);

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
