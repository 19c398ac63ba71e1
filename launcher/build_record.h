// What a start leaves in its unpack directory for the removal of old
// versions (layouts in payload/build_record_format.h): the in-use mark, held
// for the launcher's whole life, and the record of the build and the entry
// names it wrote, written once every file is intact.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "../payload/build_record_format.h"
#include "../payload/payload_format.h"

// The application resource, when the launcher carries a usable one.
bool readApplicationIdentity(ApplicationIdentity* identity);

// Creates the directory when missing and holds its mark until the process
// ends. While a removal holds the mark alone the start waits for it (it then
// unpacks afresh), for at most MARK_WAIT_MILLISECONDS; a mark that cannot be
// made at all (a folder the user may only read) is done without.
constexpr uint32_t MARK_WAIT_MILLISECONDS = 30000;
void holdInUseMark(const char16_t* unpackDirectory);

// Writes the record under a temporary name and renames it over the old one,
// so a start killed at any moment leaves the old record or the new one,
// never part of one. The names come from the entry index bound to the
// payload; without one (a payload linked at build time) no record is made,
// and that folder is never removed. Failures are silent: the application
// runs all the same.
void writeBuildRecord(const char16_t* unpackDirectory, const ApplicationIdentity* identity, const uint8_t* index,
                      uint64_t indexLength, const uint8_t* payload, uint64_t payloadLength);

// Reading a record line by line through a fixed buffer.
constexpr uint32_t RECORD_BUFFER_SIZE = 65536;
struct RecordReader {
    OsFile file;
    uint8_t buffer[RECORD_BUFFER_SIZE];
    uint32_t position, filled;
    bool damaged;  // a line cut short or too long: the record cannot be trusted whole
};
bool openRecord(RecordReader* reader, const char16_t* path);
// The next line without its CR LF; false at the end, and (with damaged set)
// on a read error or for a line cut short or longer than capacity units.
bool readRecordLine(RecordReader* reader, char16_t* line, uint32_t capacity);
void closeRecord(RecordReader* reader);
// Opens the record and checks its first three lines: the format, the
// application's name and the build identity (buildId: 16 hex digits).
bool openRecordOf(RecordReader* reader, const char16_t* path, const char16_t* applicationName,
                  const char16_t* buildId);
