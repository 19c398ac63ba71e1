// The items a Linux executable carries after its ELF image: what the packer
// writes reads back item by item, a file without the trailer carries
// nothing, and every kind of damage to the directory is refused with its
// own error; the executable-bits record is read only when it is whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../payload/carried_items.h"
#include "../../payload/crc.h"
#include "../../payload/executable_bits.h"
#include "../../payload/little_endian.h"

namespace {

const std::string LAUNCHER = "\x7f" "ELF launcher bytes";

struct Item {
    uint32_t id;
    std::string bytes;
};

// The launcher, the items back to back, the directory and trailer.
std::string carrying(const std::vector<Item>& items) {
    CarriedItems directory{};
    directory.launcherLength = LAUNCHER.size();
    std::string file = LAUNCHER;
    for (const Item& item : items) {
        directory.items[directory.count++] = {item.id, file.size(), item.bytes.size()};
        file += item.bytes;
    }
    std::string tail(directory.count * CARRIED_ITEMS_RECORD_SIZE + CARRIED_ITEMS_TRAILER_SIZE, '\0');
    EXPECT_EQ(writeCarriedDirectory((uint8_t*)tail.data(), &directory), tail.size());
    return file + tail;
}

CarriedItemsError parse(const std::string& file, CarriedItems* items) {
    return parseCarriedItems((const uint8_t*)file.data(), file.size(), items);
}

// A field of record `record` (or of the trailer, record -1) changed, with
// the directory's checksum made right again, so the change itself is met.
std::string changed(std::string file, int record, size_t field, uint64_t value, unsigned bytes) {
    uint32_t count = (uint32_t)loadLittleEndian((const uint8_t*)file.data() + file.size() - 16, 4);
    size_t directory = file.size() - CARRIED_ITEMS_TRAILER_SIZE - count * CARRIED_ITEMS_RECORD_SIZE;
    size_t at = record < 0 ? file.size() - CARRIED_ITEMS_TRAILER_SIZE : directory + record * CARRIED_ITEMS_RECORD_SIZE;
    storeLittleEndian((uint8_t*)file.data() + at + field, value, bytes);
    uint32_t crc = crcOfBytes(0, file.data() + directory, count * CARRIED_ITEMS_RECORD_SIZE);
    storeLittleEndian((uint8_t*)file.data() + file.size() - 12, crc, 4);
    return file;
}

TEST(CarriedItems, ReadBackAsWritten) {
    std::string file = carrying({{27, "QZY payload"}, {28, ""}, {29, "QZIX index"}, {34, "bits"}});
    CarriedItems items;
    ASSERT_EQ(parse(file, &items), CARRIED_ITEMS_OK);
    EXPECT_EQ(items.launcherLength, LAUNCHER.size());
    ASSERT_EQ(items.count, 4u);
    const CarriedItem* index = findCarriedItem(&items, 29);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(file.substr(index->offset, index->length), "QZIX index");
    EXPECT_EQ(findCarriedItem(&items, 28)->length, 0u);
    EXPECT_EQ(findCarriedItem(&items, 30), nullptr);
    CarriedItems none;
    ASSERT_EQ(parse(carrying({}), &none), CARRIED_ITEMS_OK);
    EXPECT_EQ(none.count, 0u);
}

// A reader with the file's end alone (the packer's look at a file it may
// have written) sees what a reader of the whole file sees, and is told when
// it read too little to hold the directory.
TEST(CarriedItems, ReadFromTheEndAlone) {
    std::string file = carrying({{27, "QZY payload"}, {29, "QZIX index"}, {30, "app"}});
    size_t directory = 3 * CARRIED_ITEMS_RECORD_SIZE + CARRIED_ITEMS_TRAILER_SIZE;
    for (size_t tail : {directory, directory + 5, file.size()}) {
        CarriedItems items;
        ASSERT_EQ(parseCarriedTail((const uint8_t*)file.data() + file.size() - tail, tail, file.size(), &items),
                  CARRIED_ITEMS_OK) << tail;
        EXPECT_EQ(file.substr(findCarriedItem(&items, 29)->offset, 10), "QZIX index");
    }
    CarriedItems items;
    EXPECT_EQ(parseCarriedTail((const uint8_t*)file.data() + file.size() - (directory - 1), directory - 1, file.size(),
                               &items), CARRIED_ITEMS_BAD_COUNT);
    EXPECT_EQ(parseCarriedTail((const uint8_t*)file.data(), file.size(), file.size() - 1, &items), CARRIED_ITEMS_NONE)
        << "a tail longer than its file";
}

TEST(CarriedItems, EveryDamageRefused) {
    const std::string file = carrying({{27, "QZY payload"}, {29, "index"}});
    const size_t trailerAt = file.size() - CARRIED_ITEMS_TRAILER_SIZE;
    struct Case {
        const char* what;
        std::string bytes;
        CarriedItemsError error;
    };
    std::string flipped = file;
    flipped[trailerAt - 24] ^= 1;  // the last record's identifier, the checksum left as it was
    const std::vector<Case> cases = {
        {"nothing at all", "", CARRIED_ITEMS_NONE},
        {"cut back to the ELF image, as strip leaves it", LAUNCHER, CARRIED_ITEMS_NONE},
        {"one byte short", file.substr(0, file.size() - 1), CARRIED_ITEMS_NONE},
        {"bytes after the trailer", file + "signature", CARRIED_ITEMS_NONE},
        {"the trailer alone", file.substr(trailerAt), CARRIED_ITEMS_BAD_COUNT},
        {"more records than allowed", changed(file, -1, 8, CARRIED_ITEMS_MAX + 1, 4), CARRIED_ITEMS_BAD_COUNT},
        {"more records than the file holds", changed(file, -1, 8, 0xFFFFFFFFu, 4), CARRIED_ITEMS_BAD_COUNT},
        {"a launcher longer than the file", changed(file, -1, 0, file.size(), 8), CARRIED_ITEMS_BAD_RECORD},
        {"an item inside the launcher", changed(file, 0, 8, 2, 8), CARRIED_ITEMS_BAD_RECORD},
        {"an item over the directory", changed(file, 1, 16, 1000, 8), CARRIED_ITEMS_BAD_RECORD},
        {"a length that wraps", changed(file, 1, 16, ~0ull - 5, 8), CARRIED_ITEMS_BAD_RECORD},
        {"overlapping items", changed(file, 1, 8, LAUNCHER.size() + 3, 8), CARRIED_ITEMS_BAD_RECORD},
        {"an identifier twice", changed(file, 1, 0, 27, 4), CARRIED_ITEMS_BAD_RECORD},
        {"a reserved field set", changed(file, 0, 4, 1, 4), CARRIED_ITEMS_BAD_RECORD},
        {"a directory changed", flipped, CARRIED_ITEMS_BAD_CHECKSUM},
    };
    for (const Case& c : cases) {
        CarriedItems items{};
        items.count = 99;
        EXPECT_EQ(parse(c.bytes, &items), c.error) << c.what;
        EXPECT_EQ(items.count, 99u) << c.what << ": left untouched";
    }
}

TEST(ExecutableBits, WholeRecordsOnly) {
    std::string record(executableBitsSize(10), '\0');
    writeExecutableBitsHeader((uint8_t*)record.data(), 10);
    record[8] = 0x05, record[9] = 0x02;  // entries 0, 2 and 9
    ExecutableBits bits;
    ASSERT_TRUE(parseExecutableBits((const uint8_t*)record.data(), record.size(), &bits));
    std::vector<uint32_t> marked;
    for (uint32_t i = 0; i < 12; i++) {
        if (isExecutableEntry(&bits, i)) marked.push_back(i);
    }
    EXPECT_EQ(marked, (std::vector<uint32_t>{0, 2, 9}));
    std::string wrongMagic = record;
    wrongMagic[0] = 'X';
    for (const std::string& bad : {record.substr(0, record.size() - 1), record + '\0', wrongMagic, record.substr(0, 7)}) {
        EXPECT_FALSE(parseExecutableBits((const uint8_t*)bad.data(), bad.size(), &bits));
    }
    std::string empty(executableBitsSize(0), '\0');
    writeExecutableBitsHeader((uint8_t*)empty.data(), 0);
    ASSERT_TRUE(parseExecutableBits((const uint8_t*)empty.data(), empty.size(), &bits));
    EXPECT_FALSE(isExecutableEntry(&bits, 0));
}

}  // namespace
