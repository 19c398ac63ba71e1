// How a Linux executable carries what the Windows launcher holds as
// resources: the same items (the payload, the template, the entry index, the
// application resource, the fixed arguments, the executable bits), byte for
// byte, appended after the ELF launcher with a directory and a trailer that
// end the file. An ELF loader maps only the segments its program headers
// name, so bytes past them are never loaded, and a reader finds them from
// the end of the file without parsing the ELF at all.
//
// Little-endian throughout. After the launcher's own bytes (launcherLength
// of them): the items' bytes, then a directory of `count` records, each
//   u32 identifier (the resource identifier of the same item on Windows);
//   u32 0; u64 offset from the file's start; u64 length
// in ascending order of offset, then the 24-byte trailer
//   u64 launcherLength; u32 count; u32 CRC-32 of the directory's records;
//   "QZCARRY1" (8 bytes).
// Every item lies between the launcher's end and the directory, none
// overlaps another, no identifier appears twice, and at most
// CARRIED_ITEMS_MAX records are listed. A file whose end is not such a
// trailer carries nothing: what `strip` or any tool that rewrites the ELF
// leaves (it drops bytes past the segments) is told apart by that alone.
#pragma once
#include <cstdint>

constexpr uint8_t CARRIED_ITEMS_MAGIC[8] = {'Q', 'Z', 'C', 'A', 'R', 'R', 'Y', '1'};
constexpr uint64_t CARRIED_ITEMS_TRAILER_SIZE = 24;
constexpr uint64_t CARRIED_ITEMS_RECORD_SIZE = 24;
constexpr uint32_t CARRIED_ITEMS_MAX = 16;

enum CarriedItemsError {
    CARRIED_ITEMS_OK = 0,
    CARRIED_ITEMS_NONE,          // no trailer at the end: nothing carried
    CARRIED_ITEMS_BAD_COUNT,     // more records than allowed, or more than the file holds
    CARRIED_ITEMS_BAD_CHECKSUM,  // the directory's CRC-32 does not match
    CARRIED_ITEMS_BAD_RECORD,    // a record out of place, overlapping, repeated or with a non-zero field
};

struct CarriedItem {
    uint32_t id;
    uint64_t offset;
    uint64_t length;
};

struct CarriedItems {
    uint64_t launcherLength;  // the launcher's own bytes, before the first item
    uint32_t count;
    CarriedItem items[CARRIED_ITEMS_MAX];
};

// Checks the trailer and every record of a whole file's bytes; on success
// fills *items. Reads only the trailer and the directory.
CarriedItemsError parseCarriedItems(const uint8_t* file, uint64_t length, CarriedItems* items);
// The same from the file's last tailLength bytes alone, for a reader that
// has not read the whole file: at least the directory and the trailer, at
// most CARRIED_ITEMS_TAIL_MAX are ever needed.
constexpr uint64_t CARRIED_ITEMS_TAIL_MAX = CARRIED_ITEMS_TRAILER_SIZE + CARRIED_ITEMS_MAX * CARRIED_ITEMS_RECORD_SIZE;
CarriedItemsError parseCarriedTail(const uint8_t* tail, uint64_t tailLength, uint64_t fileLength, CarriedItems* items);

// The item of this identifier, or null when the file carries none.
const CarriedItem* findCarriedItem(const CarriedItems* items, uint32_t id);

// Writing, for the packer: the directory and trailer for items already laid
// out after the launcher, into out (count * 24 + 24 bytes); returns the
// bytes written.
uint64_t writeCarriedDirectory(uint8_t* out, const CarriedItems* items);
