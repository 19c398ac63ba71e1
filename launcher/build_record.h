// What a start leaves in its unpack directory for the removal of old
// versions (layouts in payload/build_record_format.h): the in-use mark, held
// for the launcher's whole life and inherited by its child, the record of
// the build and the entry names it writes, and while the build is not yet
// complete, the unfinished mark.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/build_record_format.h"
#include "../payload/entry_index.h"
#include "../payload/payload_format.h"

// Reading a record line by line through a fixed buffer.
constexpr uint32_t RECORD_BUFFER_SIZE = 65536;
struct RecordReader {
    OsFile file;
    uint8_t buffer[RECORD_BUFFER_SIZE];
    uint32_t position, filled;
    bool damaged;  // a line cut short or too long: the record cannot be trusted whole
    char16_t head[PAYLOAD_NAME_CAPACITY];  // a line of the three the record begins with
};

// The record is written through a buffer of whole lines.
struct RecordWriter {
    OsFile file;
    uint8_t buffer[RECORD_BUFFER_SIZE];
    uint32_t used;
    bool failed;
};

// The room recordStateOf reads a folder's record in.
struct RecordLookup {
    RecordReader reader;
    WidePath path;
};

// What the run sequence holds of its own folder's record: the in-use mark,
// open until the process ends (or a failed start closes it), and the room
// the mark and the record are made in.
struct BuildRecord {
    OsFile inUseMark;
    WidePath markPath;
    WidePath folder;  // the unpack directory, made again when a removal took it
    RecordWriter writer;
    IndexEntry entry;
    RecordLookup lookup;
    WidePath temporary, record, unfinished;
};

// The application resource, when the launcher carries a usable one.
bool readApplicationIdentity(ApplicationIdentity* identity);

// Creates the directory when missing and holds its mark until the process
// ends (the child inherits it). While a removal holds the mark alone the
// start waits for it, announced, so the removal gives way after the file it
// is deleting; the start then unpacks what is missing. Only a mark that
// another program holds alone for MARK_WAIT_MILLISECONDS, with no removal
// running, ends the start (MARK_HELD_ELSEWHERE); a mark that cannot be made
// at all (a folder the user may only read, where no removal can delete
// anything either) is done without. MARK_PATH_TOO_LONG: the mark's path
// would not fit, and nothing was done.
constexpr uint32_t MARK_WAIT_MILLISECONDS = 30000;
enum MarkOutcome { MARK_HELD, MARK_NOT_MADE, MARK_HELD_ELSEWHERE, MARK_PATH_TOO_LONG };
MarkOutcome holdInUseMark(BuildRecord* b, const char16_t* unpackDirectory);
// Closes the mark this start holds (a start that failed, before it removes
// what it wrote).
void releaseInUseMark(BuildRecord* b);

// What a folder's record says of build buildId (16 hex digits) of the
// application: nothing of it (no record, another build's or application's,
// or one that cannot be read), the build unfinished (the unfinished mark is
// there), or finished. *started: the record's last-write time.
// RECORD_PATH_TOO_LONG: the path of the record or of the mark would not fit
// (nothing more was looked at or made).
enum RecordState { RECORD_NONE, RECORD_UNFINISHED, RECORD_FINISHED, RECORD_PATH_TOO_LONG };
RecordState recordStateOf(RecordLookup* lookup, const char16_t* folder, const char16_t* applicationName,
                          const char16_t* buildId, int64_t* started = nullptr);

// Before the unpacking, under the unpack lock: a folder without the finished
// record of this build gets the unfinished mark, then the record, before any
// file is written. The names come from the entry index bound to the
// payload; without one (a payload linked at build time) no record is made,
// and that folder is never removed. The record is written under a
// temporary name and renamed over the old one, so a start killed at any
// moment leaves the old record or the new one, never part of one. Returns
// the folder's state: RECORD_NONE when it keeps no record, or
// RECORD_PATH_TOO_LONG.
RecordState beginBuildRecord(BuildRecord* b, const char16_t* unpackDirectory, const ApplicationIdentity* identity,
                             const uint8_t* index, uint64_t indexLength, const uint8_t* payload,
                             uint64_t payloadLength);
// After a successful unpacking: an unfinished folder loses its unfinished
// mark; a finished one's record is touched, its last-write time telling
// when the build was last started. Failures are silent: the application
// runs all the same. False only when a path would not fit.
[[nodiscard]] bool finishBuildRecord(BuildRecord* b, const char16_t* unpackDirectory, RecordState state);

bool openRecord(RecordReader* reader, const char16_t* path);
// The next line without its CR LF; false at the end, and (with damaged set)
// on a read error or for a line cut short or longer than capacity units.
bool readRecordLine(RecordReader* reader, char16_t* line, uint32_t capacity);
void closeRecord(RecordReader* reader);
// Opens the record and checks its first three lines: the format, the
// application's name and the build identity (buildId: 16 hex digits).
bool openRecordOf(RecordReader* reader, const char16_t* path, const char16_t* applicationName,
                  const char16_t* buildId);
// The same for the record of the folder whose handle is given.
bool openRecordOfAt(RecordReader* reader, OsFolderHandle folder, const char16_t* applicationName,
                    const char16_t* buildId);
