#include "image_resources.h"

#include <cstddef>

#include "carried_items.h"
#include "little_endian.h"
#include "payload_format.h"

namespace {

constexpr uint64_t DIRECTORY_SIZE = 16;  // IMAGE_RESOURCE_DIRECTORY
constexpr uint64_t ENTRY_SIZE = 8;       // IMAGE_RESOURCE_DIRECTORY_ENTRY
constexpr uint64_t DATA_ENTRY_SIZE = 16; // IMAGE_RESOURCE_DATA_ENTRY
constexpr uint32_t SUBDIRECTORY = 0x80000000u;
constexpr uint32_t NAMED = 0x80000000u;
constexpr uint16_t PE32_PLUS = 0x20B;
constexpr uint32_t RESOURCE_DIRECTORY_INDEX = 2;

struct Image {
    const uint8_t* bytes;
    uint64_t length;
};

bool holds(const Image& image, uint64_t at, uint64_t size) { return at <= image.length && size <= image.length - at; }

uint64_t load(const Image& image, uint64_t at, unsigned size) { return loadLittleEndian(image.bytes + at, size); }

// The resource directory's address, or 0 when the image has none it can
// read. Only the fields the walk needs are read, each checked to lie within
// the image first.
uint64_t resourceRoot(const Image& image) {
    if (!holds(image, 0, 0x40) || image.bytes[0] != 'M' || image.bytes[1] != 'Z') return 0;
    uint64_t pe = load(image, 0x3C, 4);
    if (!holds(image, pe, 24) || load(image, pe, 4) != 0x00004550) return 0;  // "PE\0\0"
    uint64_t optional = pe + 24, optionalSize = load(image, pe + 20, 2);
    if (!holds(image, optional, optionalSize) || optionalSize < 112 || load(image, optional, 2) != PE32_PLUS) return 0;
    uint64_t directories = load(image, optional + 108, 4);
    uint64_t entry = optional + 112 + RESOURCE_DIRECTORY_INDEX * 8;
    if (directories <= RESOURCE_DIRECTORY_INDEX || entry + 8 > optional + optionalSize) return 0;
    return load(image, entry, 4);
}

// The entry of a directory at `directory` (relative to the root) whose
// identifier is `id`, or, with anyId, the first one; its offset field, or
// false. A subdirectory is wanted at every level but the last.
bool findEntry(const Image& image, uint64_t root, uint64_t directory, uint32_t id, bool anyId, bool wantsSubdirectory,
               uint32_t* offset) {
    uint64_t at = root + directory;
    if (!holds(image, at, DIRECTORY_SIZE)) return false;
    uint64_t count = load(image, at + 12, 2) + load(image, at + 14, 2);
    if (!holds(image, at + DIRECTORY_SIZE, count * ENTRY_SIZE)) return false;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t entry = at + DIRECTORY_SIZE + i * ENTRY_SIZE;
        uint32_t name = (uint32_t)load(image, entry, 4), target = (uint32_t)load(image, entry + 4, 4);
        if ((name & NAMED) != 0 || (!anyId && name != id)) continue;
        if (((target & SUBDIRECTORY) != 0) != wantsSubdirectory) return false;
        *offset = target & ~SUBDIRECTORY;
        return true;
    }
    return false;
}

}  // namespace

const uint8_t* findImageRcdata(const uint8_t* bytes, uint64_t length, uint16_t id, uint64_t* itemLength) {
    *itemLength = 0;
    if (bytes == nullptr) return nullptr;
    Image image = {bytes, length};
    uint64_t root = resourceRoot(image);
    uint32_t names = 0, languages = 0, data = 0;
    if (root == 0 || !findEntry(image, root, 0, PAYLOAD_RESOURCE_TYPE, false, true, &names) ||
        !findEntry(image, root, names, id, false, true, &languages)) {
        return nullptr;
    }
    // Language neutral is what the packer writes; a launcher edited by other
    // tools may list another language only.
    if (!findEntry(image, root, languages, 0, false, false, &data) &&
        !findEntry(image, root, languages, 0, true, false, &data)) {
        return nullptr;
    }
    if (!holds(image, root + data, DATA_ENTRY_SIZE)) return nullptr;
    uint64_t address = load(image, root + data, 4), size = load(image, root + data + 4, 4);
    // The fault this guards against: a data entry whose size (or address)
    // says more than the image holds, read past the end of the mapping.
    if (!holds(image, address, size)) return nullptr;
    *itemLength = size;
    return bytes + address;
}

const uint8_t* findCarriedResource(const uint8_t* image, uint64_t length, uint16_t id, uint64_t* itemLength) {
    *itemLength = 0;
    if (image == nullptr) return nullptr;
    if (length >= 2 && image[0] == 'M' && image[1] == 'Z') return findImageRcdata(image, length, id, itemLength);
    CarriedItems items;
    if (parseCarriedItems(image, length, &items) != CARRIED_ITEMS_OK) return nullptr;
    // parseCarriedItems has checked that every item lies before the
    // directory, so within the file.
    const CarriedItem* item = findCarriedItem(&items, id);
    if (item == nullptr) return nullptr;
    *itemLength = item->length;
    return image + item->offset;
}
