// File unpacking: makes every payload entry present below the unpack
// directory, rewriting a file only when it differs from its entry, and
// creating containing directories through a per-run cache. The engine
// reports a failure back as a record; the launcher turns it into its message
// and exit code.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "confined_folders.h"
#include "entry_index.h"
#include "payload_format.h"
#include "payload_stream.h"
#include "unpack_progress.h"

constexpr int32_t DIRECTORY_CACHE_CAPACITY = 1024;

// Directories known in this unpacking. Elements are heap copies, freed when
// the context ends.
struct DirectoryCache {
    char16_t* entries[DIRECTORY_CACHE_CAPACITY];
    int32_t count;
};

// One unpacking's state, owned by whoever runs it (the launcher's run
// sequence, a test, the fuzzer) and passed down to every step. All zero is
// a new context; the caller fills `directory` before the first step.
struct UnpackContext {
    WidePath directory;  // the unpack directory
    PayloadStream stream;  // opened and closed around the unpacking by its caller
    UnpackProgress progress;  // what a window shows of it, and its cancel
    // The main program: the first entry, below the unpack directory. Set
    // when the first entry is begun, or from the entry index when no entry is.
    char16_t childProgram[CHILD_PROGRAM_PATH_CAPACITY];
    DirectoryCache present;       // present folders, seeded with the profile folder
    DirectoryCache plainFolders;  // folders below the unpack directory found to be no links
    DirectoryCache madeFolders;   // the folders this unpacking created, in order (within the capacity)
    WidePath lastPlainFolder;     // the folder of the latest file found below plain folders
    // What is made, renamed and deleted below the unpack directory goes
    // through its handle (confined_folders.h): opened on first use, closed
    // once the unpacking ends.
    ConfinedFolders folders;
    uint32_t temporaryCount;
    bool temporariesSwept;  // those of killed starts, once an unpacking
    // The entry begun last.
    char16_t entryName[PAYLOAD_NAME_CAPACITY];
    WidePath target;       // its path
    WidePath replacement;  // the new file it is written to when its name is taken
    uint8_t chunk[PAYLOAD_DATA_CHUNK];
    WidePath failedPath;  // a failure's path, when the file work kept it apart
    // Room for the steps on the thread that begins the files: the main
    // program's path before it is known to fit its buffer, and the index
    // record a verdict is checked against.
    WidePath childPath;
    IndexEntry verdictRecord;
};

// Frees the caches and closes the folders, so that the context can serve
// another unpacking as a new process's would (its directory, main program
// path, stream and counters are left for the owner to set).
void endUnpackContext(UnpackContext* u);
// The unpack directory's confined folders, opened on first use.
ConfinedFolders* unpackFolders(UnpackContext* u);
void closeUnpackFolders(UnpackContext* u);

enum UnpackResult : int32_t {
    UNPACK_DONE = 0,
    UNPACK_NO_MEMORY,        // the payload stream or a buffer could not be allocated
    UNPACK_DECODE_FAILED,    // the payload stream is damaged, or holds a refused name
    UNPACK_OPEN_FAILED,      // path: the file that could not be opened for writing
    UNPACK_WRITE_FAILED,     // systemError: why a write failed
    UNPACK_CHILD_TOO_LONG,   // path: the main program, whose path is too long to start
    UNPACK_CANCELLED,        // the user closed the progress window: stopped before a file or within one
    UNPACK_PATH_TOO_LONG,    // an entry's path, or the main program's, would not fit its buffer
    UNPACK_NO_LOCK,          // systemError: why the unpack directory's lock could not be made
};

struct UnpackFailure {
    UnpackResult result;
    int32_t systemError;
    const char16_t* path;  // valid until the next unpacking
};

// What a check before decoding found for a file: not checked, intact (the
// reuse rule holds), or to be written.
enum : uint8_t { VERDICT_UNKNOWN = 0, VERDICT_INTACT, VERDICT_DIFFERS };

// Verdicts made against the entry index, one per record. The unpacking uses
// a verdict only when the stream's entry at the same position has the same
// name, size and stored crc as the record.
struct IndexVerdicts {
    const EntryIndex* index;
    const uint64_t* offsets;  // of each record in the index
    const uint8_t* verdicts;
};

// Reads the whole payload stream (u->stream, opened by the caller) and unpacks it on
// the calling thread; verdicts may be null. False with *failure filled on
// the first failure in payload order.
bool unpackPayload(UnpackContext* u, UnpackFailure* failure, const IndexVerdicts* verdicts = nullptr);

// The reuse rule: a file is kept only when it exists, has the entry's size
// (all 64 bits) and a CRC-32 equal to the stored one, both read as stored
// values are (a CRC-32 of 0 counts as 1). A missing file, or one of another
// size, is written; the size is compared before any byte is read.
bool isFileIntact(const char16_t* path, uint64_t size, uint32_t storedCrc);

// A folder that holds nothing but the launcher's own files (its in-use mark,
// its record): one just made for a first start, or one whose removal was cut
// short after its record went. False when it cannot be listed.
bool holdsOnlyLauncherFiles(const char16_t* folder);

// Deletes the launcher's temporary files (isLauncherTemporaryName) at the
// top of the folders' root, from its handle, never through a link. False
// when the path of one would not fit (the deleting stops there).
[[nodiscard]] bool removeLeftTemporaries(ConfinedFolders* folders);

// UNPACK_PATH_TOO_LONG when path does not fit a WidePath; else UNPACK_DONE,
// made or not (the file's open then tells).
UnpackResult createContainingDirectories(UnpackContext* u, const char16_t* path);
// True when every folder between the unpack directory and the file at path
// is a folder of its own: no link, junction or other reparse point (read
// from the folder's own entry), and nothing missing. Main thread only.
bool hasPlainFolders(UnpackContext* u, const char16_t* path);
bool createDirectoryCached(UnpackContext* u, const char16_t* directory);

// The steps of one entry that touch files, shared by the serial and the
// overlapped unpacking so that both make the same calls in the same order
// (the overlapped one writes and closes the file on a writer thread).
struct EntryWork {
    OsFile file;
    uint64_t remaining;
    bool replacing;  // written under a new name, renamed over the entry's once complete
};
// The entry's target path (u->target); the first entry (position 0) is the
// main program, whose path is set then too. False when either would not fit
// (UNPACK_PATH_TOO_LONG).
[[nodiscard]] bool beginEntryName(UnpackContext* u, const char16_t* name, uint32_t position);
// The child program: the first entry, below the unpack directory. False,
// the path unchanged, when it would not fit.
[[nodiscard]] bool setChildProgram(UnpackContext* u, const char16_t* firstName);
bool beginEntryFile(UnpackContext* u, EntryWork* work, uint64_t size, uint32_t storedCrc, uint8_t verdict,
                    UnpackFailure* failure);
bool writeEntryChunk(UnpackContext* u, EntryWork* work, const uint8_t* data, uint32_t size, UnpackFailure* failure);
// An entry that stops half-written (the payload is damaged, a write failed):
// a replacement is removed, so only a file under the entry's name stays.
void abandonEntryFile(UnpackContext* u, EntryWork* work);
// A main program whose path is too long is refused before any file is
// written; true when path is not the main program's or it can start.
bool judgeChildProgram(UnpackContext* u, const char16_t* path, UnpackFailure* failure);
// Read on the thread that begins the files, in u->verdictRecord.
uint8_t verdictFor(UnpackContext* u, const IndexVerdicts* verdicts, uint32_t position, const char16_t* name,
                   uint64_t size, uint32_t storedCrc);
