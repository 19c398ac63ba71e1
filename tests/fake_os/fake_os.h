// The one stand-in for the operating-system seam, for the host unit tests
// and for the payload fuzzer: an in-memory file system with the folders,
// environment, clock and resources a test sets up and inspects, and a log of
// every create, open, map, replace and lock call. A test changes what it
// needs in fake::system() after fake::reset(); the fuzzer also asks for the
// checks of its own (see System).
//
// Every call takes one lock, and threads are real, so that the index check
// and the decoding beside the file work run as in the launcher; the last
// error is kept per thread.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../os/os.h"

namespace fake {

// A file's bytes, or, past the content limits, only its size and CRC-32 (a
// file whose content was not kept cannot be mapped or read).
struct File {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool crcKnown = true;
    bool mappable = true;  // content holds every byte
    std::string content;
    // What a folder listing tells without opening the file (osListFolderStates):
    // a new file gets the next identity; a write, a rename and a new file
    // set both times to the system's clock (fileTime), as a real system's
    // change time moves. A test changes them to stage what a program could do.
    uint64_t identity = 0;
    int64_t lastWrite = 0;
    int64_t changed = 0;
};

struct System {
    std::map<std::u16string, std::u16string> environment;
    std::u16string tempPath = u"C:\\Users\\user1\\AppData\\Local\\Temp\\";
    std::u16string modulePath = u"D:\\Tools\\Setup.EXE";
    std::u16string profile = u"C:\\Users\\user1";
    std::u16string localAppData = u"C:\\Users\\user1\\AppData\\Local";
    int32_t folderResult = 0;
    uint32_t processId = 812;
    uint32_t processors = 1;  // one: the launcher takes its serial path
    int64_t fileTime = 133485408000000000LL;  // 2024-01-01 00:00:00 UTC
    // Files and folders by key: the path as given, or, with windowsNames,
    // as Windows resolves it (case folded, "." and ".." taken, trailing dots
    // and spaces dropped).
    std::map<std::u16string, File> files;
    std::set<std::u16string> directories = {u"C:", u"D:"};
    std::set<std::u16string> lockedFiles;  // cannot be created or replaced (a file in use)
    std::set<std::u16string> links;        // links or other reparse points, to files or folders
    std::map<std::u16string, OsFolderOwner> folderOwners;  // who may change a folder; the user's own when not named
    std::map<std::u16string, std::u16string> shortPaths;  // short forms of existing paths
    uint64_t writeLimit = UINT64_MAX;      // bytes the "disk" takes before it is full
    std::map<uint16_t, std::string> resources;  // RT_RCDATA by identifier
    // The resources laid out as a Linux launcher carries them, made again
    // only when they change, so that earlier views of it stay valid.
    std::map<uint16_t, std::string> imageMadeFrom;
    std::string image;
    std::vector<std::string> log;  // "mkdir PATH -> CODE", "open PATH", "map PATH", "replace A -> B", "lock", "unlock"
    // Every path a file was opened or mapped at (to read or to write), in
    // order, kept while logging: a warm start that trusts what it listed
    // opens none of the files it lists.
    std::vector<std::u16string> opened;
    uint32_t listings = 0;  // folders listed with their entries' states
    uint64_t nextIdentity = 1;
    uint64_t volume = 7;  // the one volume every file lies on

    // The fuzzer's own. Content is kept up to storedFileLimit bytes a file
    // and storedBudget in all; CRC-32s are followed up to crcLimit bytes a
    // file, so that a payload decoding to gigabytes stays cheap.
    bool logging = true;  // the fuzzer reads no log: it keeps none
    bool windowsNames = false;
    // When set, a file created, written, replaced or deleted outside this
    // folder, or a folder made neither on the way to it nor inside it, stops
    // the process with __builtin_trap() (a crash for the fuzzer).
    std::u16string confinedTo;
    // osExit and osAbort jump back to the caller's landing (armed with
    // setjmp) instead of ending the process; an exit code other than 2, or
    // an ending with no landing armed, traps.
    bool landsOnEnd = false;
    uint64_t storedFileLimit = UINT64_MAX;
    uint64_t storedBudget = UINT64_MAX;
    uint64_t crcLimit = UINT64_MAX;
};

System& system();
void reset();
// A file a test puts in place: its content, with its size and CRC-32.
File file(const std::string& content);
// Gives back every allocation of the file system (the fuzzer counts mallocs
// and frees per input).
void release();
std::string narrow(const std::u16string& text);

// How a run that was landed ended.
enum class Ending { Returned, Exited, Aborted };
extern jmp_buf landing;
extern bool landingArmed;
extern Ending lastEnding;

// The key under which a path's file is kept: equal keys are the same file.
std::u16string pathKey(const std::u16string& path);
struct FileFacts {
    bool exists;
    uint64_t size;
    uint32_t crc;
    bool crcKnown;
    bool readable;  // its content is kept, so it can be mapped or read
};
FileFacts fileFacts(const std::u16string& path);
// Every file handed out has been closed.
bool allFilesClosed();
// The files and folders, to run the launcher more than once from one state.
constexpr int SNAPSHOT_SLOTS = 2;
void saveFileSystem(int slot);
void restoreFileSystem(int slot);  // handles are dropped too: the state a new process finds
bool sameAsSaved(int slot);

}  // namespace fake
