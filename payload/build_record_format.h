// What ties an unpack directory to the build that wrote it, shared by the
// launcher and the packer:
//
// The application resource (RT_RCDATA 30, language neutral, optional), which
// the packer writes beside the payload. Little-endian:
//   "QZAP"; u64 the build identity (XXH64 of the uncompressed payload stream);
//   u32 how many versions a start keeps when it removes old ones (0: it
//   removes none, as when the template does not end in the build identity);
//   u16 name length n (1 to 255); n UTF-16 units of the application's name.
// A launcher without a usable one writes no record and removes nothing.
//
// The launcher's own files at the top of an unpack directory, all named
// ".quorlin-..." (the packer refuses entries of such names):
//   the record: UTF-16LE text, lines ended by CR LF: "quorlin-record 1", the
//   application's name, the build identity in 16 lowercase hex digits, then
//   one line per entry the launcher wrote, in payload order. Its last-write
//   time is when that build was last started.
//   the record's temporary name, renamed over the record once complete.
//   the in-use mark: an empty file that every running launcher of that
//   folder holds open; a start removing the folder must open it alone.
//   the unfinished mark: an empty file made before the record and the first
//   file of a folder that holds no complete build yet, and deleted once
//   every file is intact. A folder with it is removed by any start of the
//   application while nothing uses it, and by the start that failed in it.
//   the verified state ".quorlin-verified.tmp" and its new file
//   ".quorlin-verified.new" (verified_state_format.h), named as temporaries
//   so that every launcher's sweep and removal deletes them.
//   temporary files ".quorlin-PID-N.tmp" (process id and count in 8 hex
//   digits each): a complete new file for an entry whose name is taken,
//   renamed over it. One a killed start left is removed by the next start
//   that writes a file there, and by a removal.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t APPLICATION_RESOURCE_ID = 30;
constexpr uint8_t APPLICATION_RESOURCE_MAGIC[4] = {'Q', 'Z', 'A', 'P'};
constexpr size_t APPLICATION_RESOURCE_FIXED_SIZE = 4 + 8 + 4 + 2;
constexpr size_t APPLICATION_NAME_CAPACITY = 256;  // units, terminator included
constexpr size_t BUILD_ID_UNITS = 16;
// The most versions a start keeps (--keep-versions).
constexpr uint32_t KEEP_VERSIONS_LIMIT = 1000;

#define LAUNCHER_FILE_PREFIX u".quorlin-"
#define RECORD_FILE_NAME u".quorlin-record"
#define RECORD_TEMPORARY_NAME u".quorlin-record.new"
#define IN_USE_FILE_NAME u".quorlin-in-use"
#define UNFINISHED_FILE_NAME u".quorlin-unfinished"
#define TEMPORARY_FILE_PREFIX u".quorlin-"
#define RECORD_FIRST_LINE u"quorlin-record 1"

struct ApplicationIdentity {
    uint64_t buildId;
    uint32_t keepVersions;
    char16_t name[APPLICATION_NAME_CAPACITY];
};

// False (and *identity untouched) for a resource that is too short, has
// another magic, a name of 0 or over 255 units, a 0 unit in the name, or
// bytes after it.
bool parseApplicationResource(const uint8_t* data, uint64_t length, ApplicationIdentity* identity);

// 16 lowercase hex digits and a terminator.
void formatBuildId(uint64_t buildId, char16_t out[BUILD_ID_UNITS + 1]);

// An entry name whose first component the launcher keeps for its own files:
// one beginning with ".quorlin-", ASCII case ignored (a folder of that name
// would stand in the way of the record as much as a file).
bool isLauncherFileName(const char16_t* entryName);

// A temporary file of a launcher's, at the top of an unpack directory:
// ".quorlin-" and ".tmp" or ".new" around anything (the record's and the
// in-use mark's new files are "NAME.new"), or what launchers before the
// ".quorlin-" names made, "~quorlin-" and exactly 8 hex digits, "-", 8 hex
// digits, ".tmp".
bool isLauncherTemporaryName(const char16_t* name);
