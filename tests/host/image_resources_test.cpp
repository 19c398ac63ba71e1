// How the launcher finds what it carries in its own mapped image: in a
// loaded PE image through the resource directory, in a Linux executable
// through the carried items. Every table and item found must lie within the
// image; a directory that lies about any offset or size gives no item
// (before, a splash whose data entry claimed more than the image held was
// read past the end of the mapping).
#include <gtest/gtest.h>

#include <string>

#include "../../payload/carried_items.h"
#include "../../payload/image_resources.h"
#include "../../payload/little_endian.h"

namespace {

// A loaded PE32+ image carrying RT_RCDATA 33 (language neutral), with the
// places of the fields a lie changes.
struct LoadedImage {
    std::string bytes;
    size_t resourceDirectoryField = 0xD8;  // the data directory's resource RVA
    size_t root = 0x1000;
    size_t typeEntry, nameDirectory, languageEntry, dataEntry, data;
};

void put(std::string& bytes, size_t at, uint64_t value, unsigned size) {
    storeLittleEndian((uint8_t*)bytes.data() + at, value, size);
}

LoadedImage loadedImage(const std::string& data, uint16_t language = 0) {
    LoadedImage image;
    std::string& b = image.bytes;
    b.assign(0x1100, '\0');
    b[0] = 'M', b[1] = 'Z';
    put(b, 0x3C, 0x40, 4);
    b.replace(0x40, 4, std::string("PE\0\0", 4));
    put(b, 0x44, 0x8664, 2);
    put(b, 0x54, 240, 2);          // SizeOfOptionalHeader
    put(b, 0x58, 0x20B, 2);        // PE32+
    put(b, 0x58 + 108, 16, 4);     // NumberOfRvaAndSizes
    put(b, image.resourceDirectoryField, image.root, 4);
    // Three directories of one entry each (type, name, language), then the
    // data entry and the data.
    size_t root = image.root;
    image.typeEntry = root + 16;
    image.nameDirectory = root + 24;
    size_t languageDirectory = root + 48;
    image.languageEntry = languageDirectory + 16;
    image.dataEntry = root + 72;
    image.data = root + 88;
    put(b, root + 14, 1, 2);
    put(b, image.typeEntry, 10, 4);
    put(b, image.typeEntry + 4, 0x80000000u | (image.nameDirectory - root), 4);
    put(b, image.nameDirectory + 14, 1, 2);
    put(b, image.nameDirectory + 16, 33, 4);
    put(b, image.nameDirectory + 20, 0x80000000u | (languageDirectory - root), 4);
    put(b, languageDirectory + 14, 1, 2);
    put(b, image.languageEntry, language, 4);
    put(b, image.languageEntry + 4, image.dataEntry - root, 4);
    put(b, image.dataEntry, image.data, 4);
    put(b, image.dataEntry + 4, data.size(), 4);
    b.replace(image.data, data.size(), data);
    return image;
}

std::string found(const std::string& image, uint16_t id = 33) {
    uint64_t length = 99;
    const uint8_t* item = findCarriedResource((const uint8_t*)image.data(), image.size(), id, &length);
    if (item == nullptr) return length == 0 ? "<none>" : "<none, with a length>";
    return std::string((const char*)item, length);
}

TEST(ImageResources, FoundInALoadedImage) {
    EXPECT_EQ(found(loadedImage("splash bytes").bytes), "splash bytes");
    EXPECT_EQ(found(loadedImage("").bytes), "");
    EXPECT_EQ(found(loadedImage("in another language", 1033).bytes), "in another language");
    EXPECT_EQ(found(loadedImage("splash bytes").bytes, 27), "<none>");
}

// Each lie about where a table or the item lies gives no item, and no read
// outside the image (AddressSanitizer watches the fuzz replay of the same).
TEST(ImageResources, ADirectoryThatLiesGivesNoItem) {
    struct Case {
        const char* lie;
        size_t (*field)(const LoadedImage&);
        uint64_t value;
        unsigned size;
    } cases[] = {
        {"the data entry's size runs past the image", [](const LoadedImage& i) { return i.dataEntry + 4; }, 16u << 20, 4},
        {"the data entry's size is one byte too many", [](const LoadedImage& i) { return i.dataEntry + 4; }, 0x1100 - 0x1000 - 88 + 1, 4},
        {"the data lies past the image", [](const LoadedImage& i) { return i.dataEntry; }, 0x7FFFFFF0, 4},
        {"address and size wrap around", [](const LoadedImage& i) { return i.dataEntry; }, 0xFFFFFFF0, 4},
        {"the data entry lies past the image", [](const LoadedImage& i) { return i.languageEntry + 4; }, 0x7FFFFFF0, 4},
        {"a subdirectory lies past the image", [](const LoadedImage& i) { return i.typeEntry + 4; }, 0xFFFFFFF0, 4},
        {"a directory counts more entries than the image holds", [](const LoadedImage& i) { return i.nameDirectory + 14; }, 0xFFFF, 2},
        {"the resource directory lies past the image", [](const LoadedImage& i) { return i.resourceDirectoryField; }, 0xFFFFFF00, 4},
        {"the PE header lies past the image", [](const LoadedImage&) -> size_t { return 0x3C; }, 0xFFFFFF00, 4},
        {"a data entry where a directory belongs", [](const LoadedImage& i) { return i.typeEntry + 4; }, 72, 4},
        {"a directory where the data entry belongs", [](const LoadedImage& i) { return i.languageEntry + 4; }, 0x80000000u | 24, 4},
    };
    for (const Case& c : cases) {
        LoadedImage image = loadedImage(std::string(0x1100 - 0x1000 - 88, 's'));
        ASSERT_EQ(found(image.bytes).size(), 0x1100u - 0x1000 - 88) << c.lie;
        put(image.bytes, c.field(image), c.value, c.size);
        EXPECT_EQ(found(image.bytes), "<none>") << c.lie;
    }
    // An image shorter than its tables say: the mapping ends before them.
    LoadedImage whole = loadedImage("splash bytes");
    for (size_t end : {whole.data + 5, whole.dataEntry + 8, whole.nameDirectory + 20, (size_t)0x50}) {
        EXPECT_EQ(found(whole.bytes.substr(0, end)), "<none>") << "cut at " << end;
    }
}

// A Linux executable's items are read through its trailer, whose checks keep
// every item before the directory.
TEST(ImageResources, FoundInALinuxExecutable) {
    std::string file = "\x7f" "ELF launcher";
    CarriedItems items = {file.size(), 1, {{33, file.size(), 12}}};
    file += "splash bytes";
    std::string tail(CARRIED_ITEMS_RECORD_SIZE + CARRIED_ITEMS_TRAILER_SIZE, '\0');
    writeCarriedDirectory((uint8_t*)tail.data(), &items);
    EXPECT_EQ(found(file + tail), "splash bytes");
    EXPECT_EQ(found(file + tail, 27), "<none>");
    items.items[0].length = 1000;  // past the directory: the whole directory is refused
    writeCarriedDirectory((uint8_t*)tail.data(), &items);
    EXPECT_EQ(found(file + tail), "<none>");
    EXPECT_EQ(found(""), "<none>");
}

}  // namespace
