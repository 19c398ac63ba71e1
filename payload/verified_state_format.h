// The verified state: what a start keeps of every file of a build it has
// verified (read and CRC'd against the entry index) or written, so that a
// later start can trust a file the system still reports unchanged without
// opening it. It is a file of its own at the top of the unpack directory,
// beside the record, read and written only by launchers that know it.
//
// Little-endian, VERIFIED_STATE_HEADER_SIZE bytes of header:
//   "QZVS"; u32 layout (VERIFIED_STATE_LAYOUT); u32 rules
//   (VERIFIED_STATE_RULES: what the fields mean and how a launcher compares
//   them; a launcher that changes either changes this, and a state of other
//   rules is read as no state); u32 entry count; u64 the build identity;
//   i64 when the last verification of every byte began; i64 when the states
//   below were taken (before the files were listed); then per entry of the
//   entry index, in its order, VERIFIED_ENTRY_SIZE bytes: u64 size, i64
//   last-write time, i64 change time, u64 file identity, u64 volume, u32
//   flags (VERIFIED_ENTRY_KNOWN: the state is that of the entry's bytes),
//   u32 zero; last, u32 the CRC-32 of every byte before it. Times in 100 ns
//   ticks since 1601.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../os/os.h"

constexpr uint8_t VERIFIED_STATE_MAGIC[4] = {'Q', 'Z', 'V', 'S'};
constexpr uint32_t VERIFIED_STATE_LAYOUT = 1;
constexpr uint32_t VERIFIED_STATE_RULES = 1;
constexpr size_t VERIFIED_STATE_HEADER_SIZE = 4 + 4 + 4 + 4 + 8 + 8 + 8;
constexpr size_t VERIFIED_ENTRY_SIZE = 8 * 5 + 4 + 4;
constexpr size_t VERIFIED_STATE_TRAILER_SIZE = 4;
// The file's name, and the name it is written under before it is renamed
// over the old one. Both end like a launcher's temporary file
// (isLauncherTemporaryName): every launcher, also one from before this
// state, deletes them when it writes a file there and when it removes the
// version, so an older launcher's removal leaves no file that would keep
// the folder, and a start that repairs a file drops a state it may have
// made stale.
#define VERIFIED_STATE_FILE_NAME u".quorlin-verified.tmp"
#define VERIFIED_STATE_TEMPORARY_NAME u".quorlin-verified.new"

enum : uint32_t { VERIFIED_ENTRY_KNOWN = 1 };

struct VerifiedStateHeader {
    uint32_t entryCount;
    uint64_t buildId;
    int64_t lastFullCheck;
    int64_t takenAt;
};

struct VerifiedEntry {
    OsEntryState state;  // plainFile: the flag VERIFIED_ENTRY_KNOWN
};

enum VerifiedStateResult {
    VERIFIED_STATE_OK = 0,
    VERIFIED_STATE_TRUNCATED,     // shorter than its header, or than its entries and trailer
    VERIFIED_STATE_BAD_MAGIC,
    VERIFIED_STATE_OTHER_LAYOUT,  // another layout or other rules: written by another launcher
    VERIFIED_STATE_BAD_LENGTH,    // bytes beyond the trailer
    VERIFIED_STATE_BAD_CRC,
    VERIFIED_STATE_BAD_ENTRY,     // unknown flags or a reserved field not zero
};

// The bytes a state of count entries takes.
constexpr uint64_t verifiedStateSize(uint32_t count) {
    return VERIFIED_STATE_HEADER_SIZE + (uint64_t)count * VERIFIED_ENTRY_SIZE + VERIFIED_STATE_TRAILER_SIZE;
}

// Checks the whole state (header, length, CRC-32, every entry's flags) and
// reads its header; nothing is trusted unless this gives VERIFIED_STATE_OK.
VerifiedStateResult parseVerifiedState(const uint8_t* data, uint64_t length, VerifiedStateHeader* header);
// Entry i of a state parseVerifiedState accepted (i < entryCount).
void readVerifiedEntry(const uint8_t* data, uint32_t i, VerifiedEntry* entry);

// The writer's side, into verifiedStateSize(header->entryCount) bytes: the
// header, each entry, then the CRC-32 once every entry is in.
void writeVerifiedStateHeader(uint8_t* data, const VerifiedStateHeader* header);
void writeVerifiedEntry(uint8_t* data, uint32_t i, const VerifiedEntry* entry);
void sealVerifiedState(uint8_t* data, uint32_t count);

// Whether a file's state now is the one recorded: a plain file of the same
// size, times, identity and volume.
bool sameEntryState(const OsEntryState* recorded, const OsEntryState* now);
