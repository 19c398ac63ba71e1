/*
 * Reads and writes the directory and trailer that end a file carrying items. parseCarriedItems
 * narrows a whole file to its tail and leaves the checking to parseCarriedTail, whose result
 * findCarriedItem searches. writeCarriedDirectory produces the same layout but checks neither
 * count, order nor overlap, so its caller must supply items the parser will accept.
 */
#include "carried_items.h"

#include <cstring>

#include "crc.h"
#include "little_endian.h"

// The structure is checked before the checksum, so that a fuzzer reaches the
// records without first forging a CRC-32.
CarriedItemsError parseCarriedTail(const uint8_t* tail, uint64_t tailLength, uint64_t fileLength,
                                   CarriedItems* items) {
    // These bounds keep the subtractions of the trailer size below from wrapping.
    if (tail == nullptr || tailLength < CARRIED_ITEMS_TRAILER_SIZE || tailLength > fileLength) {
        return CARRIED_ITEMS_NONE;
    }
    const uint8_t* trailer = tail + tailLength - CARRIED_ITEMS_TRAILER_SIZE;
    if (memcmp(trailer + 16, CARRIED_ITEMS_MAGIC, sizeof CARRIED_ITEMS_MAGIC) != 0) return CARRIED_ITEMS_NONE;
    uint64_t launcherLength = loadLittleEndian(trailer, 8);
    uint32_t count = (uint32_t)loadLittleEndian(trailer + 8, 4);
    uint64_t room = fileLength - CARRIED_ITEMS_TRAILER_SIZE;
    uint64_t records = (uint64_t)count * CARRIED_ITEMS_RECORD_SIZE;
    // The records must fit in the tail as well as in the file, because they are read from the
    // tail's memory. Two records take 48 bytes, so the tail needs at least 72.
    if (count > CARRIED_ITEMS_MAX || records > room || records > tailLength - CARRIED_ITEMS_TRAILER_SIZE) {
        return CARRIED_ITEMS_BAD_COUNT;
    }
    // For a file of 1000 bytes with two records, room is 976 and the directory starts at 928.
    uint64_t directory = room - records;  // in the file
    const uint8_t* directoryBytes = trailer - records;
    if (launcherLength > directory) return CARRIED_ITEMS_BAD_RECORD;
    // Filled locally and copied out only after the checksum matches, so a failure leaves *items as
    // it was.
    CarriedItems read;
    read.launcherLength = launcherLength;
    read.count = count;
    uint64_t end = launcherLength;  // where the previous item ended
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* record = directoryBytes + i * CARRIED_ITEMS_RECORD_SIZE;
        CarriedItem item = {(uint32_t)loadLittleEndian(record, 4), loadLittleEndian(record + 8, 8),
                            loadLittleEndian(record + 16, 8)};
        if (loadLittleEndian(record + 4, 4) != 0) return CARRIED_ITEMS_BAD_RECORD;
        // The length is compared with the space left after the offset, since adding the two could
        // wrap. With the directory at 928, an item at 900 may hold up to 28 bytes. Gaps between
        // items and empty items pass.
        if (item.offset < end || item.offset > directory || item.length > directory - item.offset) {
            return CARRIED_ITEMS_BAD_RECORD;
        }
        for (uint32_t j = 0; j < i; j++) {
            if (read.items[j].id == item.id) return CARRIED_ITEMS_BAD_RECORD;
        }
        read.items[i] = item;
        end = item.offset + item.length;
    }
    uint32_t stored = (uint32_t)loadLittleEndian(trailer + 12, 4);
    // The checksum covers the records alone, not the launcher length or the count in the trailer.
    if (crcOfBytes(0, directoryBytes, (size_t)records) != stored) return CARRIED_ITEMS_BAD_CHECKSUM;
    *items = read;
    return CARRIED_ITEMS_OK;
}

CarriedItemsError parseCarriedItems(const uint8_t* file, uint64_t length, CarriedItems* items) {
    if (file == nullptr) return CARRIED_ITEMS_NONE;
    uint64_t tail = length < CARRIED_ITEMS_TAIL_MAX ? length : CARRIED_ITEMS_TAIL_MAX;
    return parseCarriedTail(file + length - tail, tail, length, items);
}

const CarriedItem* findCarriedItem(const CarriedItems* items, uint32_t id) {
    for (uint32_t i = 0; i < items->count; i++) {
        // The pointer leads into *items and lasts only as long as that structure does.
        if (items->items[i].id == id) return &items->items[i];
    }
    return nullptr;
}

uint64_t writeCarriedDirectory(uint8_t* out, const CarriedItems* items) {
    uint64_t at = 0;
    for (uint32_t i = 0; i < items->count; i++, at += CARRIED_ITEMS_RECORD_SIZE) {
        storeLittleEndian(out + at, items->items[i].id, 4);
        storeLittleEndian(out + at + 4, 0, 4);
        storeLittleEndian(out + at + 8, items->items[i].offset, 8);
        storeLittleEndian(out + at + 16, items->items[i].length, 8);
    }
    // Here at equals the size of the records, which is also the range the checksum takes. For two
    // items the trailer starts at 48 and the function returns 72.
    storeLittleEndian(out + at, items->launcherLength, 8);
    storeLittleEndian(out + at + 8, items->count, 4);
    storeLittleEndian(out + at + 12, crcOfBytes(0, out, (size_t)at), 4);
    memcpy(out + at + 16, CARRIED_ITEMS_MAGIC, sizeof CARRIED_ITEMS_MAGIC);
    return at + CARRIED_ITEMS_TRAILER_SIZE;
}
