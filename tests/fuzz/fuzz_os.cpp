// The operating-system seam for fuzzing the payload reader and the unpacking.
//
// An in-memory file system stands in for the disk, and every path the code
// under test creates or opens for writing is checked against an oracle of its
// own: the path is resolved as Windows would resolve it, and must stay inside
// the unpack directory (or, for directories, be one of its ancestors). A
// violation stops the process with __builtin_trap(), which the fuzzer reports
// as a crash. osExit and osAbort jump back to the fuzz target.
//
// Threads are real, so that the index check and the decoding beside the file
// work run as in the launcher: one lock guards the file system, and the last
// error is kept per thread.
//
// The child-process and console part of the seam is not here: the fuzz target
// links only the payload, unpacking, path and message code.
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <thread>
#include <unordered_set>
#include <vector>

#include <zlib.h>

#include "../../os/os.h"

namespace fuzzos {

// Shared with payload_fuzzer.cpp, which declares the same names.
enum class Ending { Returned, Exited, Aborted };
jmp_buf landing;
bool landingArmed = false;
Ending lastEnding = Ending::Returned;

const std::u16string PROFILE = u"C:\\Users\\fuzz";
const std::u16string LOCAL_APP_DATA = u"C:\\Users\\fuzz\\AppData\\Local";
extern const std::u16string UNPACK_DIRECTORY;  // declared for payload_fuzzer.cpp
const std::u16string UNPACK_DIRECTORY = LOCAL_APP_DATA + u"\\Quorlin";

// Content is kept for small files only, so that the reuse path can map what an
// earlier entry wrote; larger files keep their size and CRC-32 and cannot be
// mapped. The whole run keeps at most STORED_BUDGET bytes of content, and
// CRC-32s are followed only up to CRC_LIMIT bytes a file, so a payload that
// decodes to gigabytes stays cheap.
constexpr size_t STORED_FILE_LIMIT = 64 * 1024;
constexpr size_t STORED_BUDGET = 64 * 1024 * 1024;
constexpr uint64_t CRC_LIMIT = 32 * 1024 * 1024;

struct FileRecord {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool crcKnown = true;
    bool mappable = true;  // content holds every byte
    std::string content;
};

struct OpenFile {
    std::u16string key;
    bool open;
    bool forWriting;
    uint64_t position;  // of the next read
};

static std::unordered_map<std::u16string, FileRecord> files;
static std::unordered_set<std::u16string> directories;
static std::vector<OpenFile> handles;
static size_t storedBytes = 0;
static thread_local uint32_t lastError = 0;
static std::recursive_mutex fileSystemLock;  // taken by every call that touches files

// ---- The oracle: paths resolved as Windows resolves them -------------------

static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

static char16_t foldAscii(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? (char16_t)(unit - u'A' + u'a') : unit;
}

// The path folded to lower case once, and its components as pieces of that
// copy: two allocations a path rather than one a component, as the oracle
// runs for every file and folder the code under test touches.
struct Piece {
    size_t start;
    size_t length;
};

struct Resolved {
    std::u16string folded;     // the whole path, ASCII letters folded
    std::vector<Piece> components;  // drive first
    bool aboveRoot = false;         // a ".." climbed past the drive
    bool colonAfterDrive = false;   // a stream, device or second drive

    std::u16string_view component(size_t i) const {
        return std::u16string_view(folded).substr(components[i].start, components[i].length);
    }
};

// Splits on both separators, drops empty and "." components, strips trailing
// dots and spaces, and resolves "..". A component made only of dots and spaces
// is taken the most dangerous way: with two dots or more it climbs.
static Resolved resolve(const std::u16string& path) {
    Resolved out;
    out.folded = path;
    for (char16_t& unit : out.folded) unit = foldAscii(unit);
    const std::u16string& text = out.folded;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) end++;
        Piece piece = {start, end - start};
        start = end + 1;
        if (first) {  // the drive, as the launcher's paths always begin with one
            first = false;
            out.components.push_back(piece);
            continue;
        }
        size_t dots = 0;
        bool onlyDotsAndSpaces = true;
        for (size_t i = piece.start; i < piece.start + piece.length; i++) {
            if (text[i] == u':') out.colonAfterDrive = true;
            if (text[i] == u'.') dots++;
            else if (text[i] != u' ') onlyDotsAndSpaces = false;
        }
        if (onlyDotsAndSpaces) {
            if (dots >= 2) {
                if (out.components.size() <= 1) out.aboveRoot = true;
                else out.components.pop_back();
            }
            continue;  // empty, ".", or spaces and one dot: no component at all
        }
        while (text[piece.start + piece.length - 1] == u'.' || text[piece.start + piece.length - 1] == u' ') {
            piece.length--;
        }
        out.components.push_back(piece);
    }
    return out;
}

static std::u16string keyOf(const Resolved& resolved) {
    std::u16string key;
    key.reserve(resolved.folded.size());
    for (size_t i = 0; i < resolved.components.size(); i++) {
        if (i > 0) key += u'\\';
        key += resolved.component(i);
    }
    return key;
}

// True when the first components of `whole` are those of `prefix`.
static bool startsWith(const Resolved& whole, const Resolved& prefix) {
    if (whole.components.size() < prefix.components.size()) return false;
    for (size_t i = 0; i < prefix.components.size(); i++) {
        if (whole.component(i) != prefix.component(i)) return false;
    }
    return true;
}

static const Resolved& unpackResolved() {
    static const Resolved resolved = resolve(UNPACK_DIRECTORY);
    return resolved;
}

// A file may only be opened at a path spelled as the unpack directory, a
// backslash and more, that resolves to the unpack directory or below it. The
// directory itself is let through: opening it for writing fails on Windows
// (and here), so no file outside is written. Returns the path's key.
static std::u16string requireFileInside(const char16_t* path) {
    std::u16string text = path;
    std::u16string prefix = UNPACK_DIRECTORY + u"\\";
    if (text.compare(0, prefix.size(), prefix) != 0) __builtin_trap();
    Resolved resolved = resolve(text);
    if (resolved.aboveRoot || resolved.colonAfterDrive) __builtin_trap();
    if (!startsWith(resolved, unpackResolved())) __builtin_trap();
    return keyOf(resolved);
}

// A directory may be the unpack directory, one of its ancestors, or inside it.
// Returns the path's key.
static std::u16string requireDirectoryAllowed(const char16_t* path) {
    Resolved resolved = resolve(path);
    if (resolved.aboveRoot || resolved.colonAfterDrive) __builtin_trap();
    // Neither an ancestor (or the directory itself) nor inside it.
    if (!startsWith(unpackResolved(), resolved) && !startsWith(resolved, unpackResolved())) __builtin_trap();
    return keyOf(resolved);
}

// ---- Interface for the fuzz target ----------------------------------------

// The whole file system, to run the launcher more than once from one state.
struct Snapshot {
    std::unordered_map<std::u16string, FileRecord> files;
    std::unordered_set<std::u16string> directories;
    size_t storedBytes;
};

constexpr int SNAPSHOT_SLOTS = 2;
static Snapshot saved[SNAPSHOT_SLOTS];

// Gives back every allocation of the file system. The fuzzer counts mallocs
// and frees per input, and looks for leaks (rerunning the input) whenever
// they differ.
void releaseFileSystem() {
    std::unordered_map<std::u16string, FileRecord>().swap(files);
    std::unordered_set<std::u16string>().swap(directories);
    std::vector<OpenFile>().swap(handles);
    for (Snapshot& slot : saved) slot = Snapshot();
}

void resetFileSystem() {
    releaseFileSystem();
    storedBytes = 0;
    lastError = 0;
    for (const char16_t* directory : {u"C:", u"C:\\Users", u"C:\\Users\\fuzz", u"C:\\Users\\fuzz\\AppData",
                                      u"C:\\Users\\fuzz\\AppData\\Local"}) {
        directories.insert(keyOf(resolve(directory)));
    }
}

// The key under which a path's file is kept: equal keys are the same file.
std::u16string pathKey(const std::u16string& path) { return keyOf(resolve(path)); }

struct FileFacts {
    bool exists;
    uint64_t size;
    uint32_t crc;
    bool crcKnown;
    bool readable;  // its content is kept, so it can be mapped or read
};

FileFacts fileFacts(const std::u16string& path) {
    auto found = files.find(pathKey(path));
    if (found == files.end()) return {false, 0, 0, false, false};
    const FileRecord& record = found->second;
    return {true, record.size, record.crc, record.crcKnown, record.mappable};
}


void saveFileSystem(int slot) { saved[slot] = {files, directories, storedBytes}; }

// Handles are dropped too: the state is what a new process finds.
void restoreFileSystem(int slot) {
    handles.clear();
    files = saved[slot].files;
    directories = saved[slot].directories;
    storedBytes = saved[slot].storedBytes;
}

// True when the files and folders are those of the saved state.
bool sameAsSaved(int slot) {
    const Snapshot& state = saved[slot];
    if (directories != state.directories || files.size() != state.files.size()) return false;
    for (const auto& [key, record] : files) {
        auto other = state.files.find(key);
        if (other == state.files.end()) return false;
        const FileRecord& that = other->second;
        if (record.size != that.size || record.crcKnown != that.crcKnown || record.mappable != that.mappable ||
            record.content != that.content || (record.crcKnown && record.crc != that.crc)) {
            return false;
        }
    }
    return true;
}

// Every file handed out has been closed (a run that ended early may leave
// one open, as the process's exit would close it).
bool allFilesClosed() {
    for (const OpenFile& file : handles) {
        if (file.open) return false;
    }
    return true;
}

static std::u16string parentKey(const std::u16string& key) {
    size_t slash = key.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : key.substr(0, slash);
}

static OpenFile& handleFor(OsFile file) {
    uintptr_t index = (uintptr_t)file;
    if (file == OS_INVALID_FILE || index == 0 || index > handles.size() || !handles[index - 1].open) {
        __builtin_trap();  // a write or close on a file the code never opened
    }
    return handles[index - 1];
}

[[noreturn]] static void land(Ending ending) {
    if (!landingArmed) __builtin_trap();
    landingArmed = false;
    lastEnding = ending;
    longjmp(landing, 1);
}

}  // namespace fuzzos

using namespace fuzzos;

// ---- The seam ---------------------------------------------------------------

void osRemoveCurrentDirectoryFromDllSearchPath() {}
uint32_t osCurrentProcessId() { return 4242; }
int64_t osSystemTimeAsFileTime() { return 133485408000000000LL; }
bool osIsWideDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// Every reported failure exits with 2; any other code is a bug.
void osExit(int code) {
    if (code != 2) __builtin_trap();
    land(Ending::Exited);
}

void osAbort() { land(Ending::Aborted); }

// Messages go to the (ignored) standard streams, never to a box.
bool osMessagesLeadNowhere() { return false; }
void osShowMessageBox(const char16_t*, const char*) {}
void osShowSeparators(char*) {}
const uint8_t* osOwnImage(uint64_t* length) {
    *length = 0;
    return nullptr;
}

const char* osSystemErrorText(int32_t code) {
    switch (code) {
        case 3: return "The system cannot find the path specified.\r\n";
        case 5: return "Access is denied.\r\n";
        default: return nullptr;
    }
}

uint32_t osLastError() { return lastError; }

// No variable is set: {PID} and {TIME} fall back to fixed values.
uint32_t osGetEnvironmentVariable(const char16_t*, char16_t*, uint32_t) { return 0; }
bool osSetEnvironmentVariable(const char16_t*, const char16_t*) { return true; }

static uint32_t copyOut(const std::u16string& value, char16_t* buffer, uint32_t size) {
    if (value.size() + 1 > size) return (uint32_t)value.size() + 1;
    memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return (uint32_t)value.size();
}

uint32_t osGetTempPath(char16_t* buffer, uint32_t size) {
    return copyOut(LOCAL_APP_DATA + u"\\Temp\\", buffer, size);
}

uint32_t osGetModuleFileName(char16_t* buffer, uint32_t size) {
    return copyOut(u"C:\\Users\\fuzz\\Downloads\\app.exe", buffer, size);
}

const char* osFolderVariable(OsFolder) { return "LOCALAPPDATA"; }
OsFolderOwner osFolderOwner(OsFolderHandle) { return OS_FOLDER_OWN; }

int32_t osGetFolderPath(OsFolder folder, char16_t* buffer) {
    copyOut(folder == OS_FOLDER_PROFILE ? PROFILE : LOCAL_APP_DATA, buffer, 260);
    return 0;
}

OsNamedLock osLockNamed(const char*, const char16_t*, bool) { return (OsNamedLock)1; }
void osUnlockNamed(OsNamedLock) {}
OsNamedMark osRaiseNamedMark(const char*, const char16_t*) { return nullptr; }
void osLowerNamedMark(OsNamedMark) {}
bool osNamedMarkExists(const char*, const char16_t*) { return false; }

// Like CreateFileW with CREATE_NEW: the parent must be a directory, and
// nothing may stand at the path.
OsFile osCreateNewFile(const char16_t* path, OsError* error) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    std::u16string key = requireFileInside(path);
    if (directories.count(key) || files.count(key)) {
        lastError = 80;
        *error = OS_ERROR_EXISTS;
        return OS_INVALID_FILE;
    }
    if (!directories.count(parentKey(key))) {
        lastError = 3;
        *error = OS_ERROR_PATH_NOT_FOUND;
        return OS_INVALID_FILE;
    }
    FileRecord& record = files[key];
    record.crc = (uint32_t)crc32(0, nullptr, 0);
    handles.push_back({key, true, true, 0});
    return (OsFile)(uintptr_t)handles.size();
}

// Like MoveFileExW with MOVEFILE_REPLACE_EXISTING, inside the unpack directory.
bool osReplaceFile(const char16_t* from, const char16_t* to) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    std::u16string source = requireFileInside(from), target = requireFileInside(to);
    auto found = files.find(source);
    if (found == files.end() || directories.count(target)) return false;
    if (source == target) return true;
    auto replaced = files.find(target);
    if (replaced != files.end()) {
        storedBytes -= replaced->second.content.size();
        files.erase(replaced);
    }
    FileRecord moved = std::move(files[source]);
    files.erase(source);
    files[target] = std::move(moved);
    return true;
}

bool osDeleteFileNoFollow(const char16_t* path) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    auto found = files.find(requireFileInside(path));
    if (found == files.end()) return false;
    storedBytes -= found->second.content.size();
    files.erase(found);
    return true;
}

// This file system has no links.
OsPathKind osPathKind(const char16_t* path) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    std::u16string key = pathKey(path);
    if (directories.count(key)) return OS_PATH_FOLDER;
    return files.count(key) ? OS_PATH_FILE : OS_PATH_MISSING;
}

uint32_t osShortPath(const char16_t*, char16_t*, uint32_t) { return 0; }

// A folder's direct entries, their names folded as the keys hold them.
struct FuzzListing {
    std::vector<std::pair<std::u16string, OsPathKind>> entries;
    size_t next = 0;
};

OsDirectoryListing osOpenDirectoryListing(const char16_t* directory) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    std::u16string prefix = pathKey(directory);
    if (!directories.count(prefix)) return nullptr;
    prefix += u'\\';
    FuzzListing* listing = new FuzzListing;
    auto add = [&](const std::u16string& key, OsPathKind kind) {
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
            key.find(u'\\', prefix.size()) == std::u16string::npos) {
            listing->entries.push_back({key.substr(prefix.size()), kind});
        }
    };
    for (const auto& file : files) add(file.first, OS_PATH_FILE);
    for (const std::u16string& folder : directories) add(folder, OS_PATH_FOLDER);
    return listing;
}

bool osNextDirectoryEntry(OsDirectoryListing handle, char16_t* name, uint32_t capacity, OsPathKind* kind) {
    FuzzListing* listing = (FuzzListing*)handle;
    if (listing->next == listing->entries.size()) return false;
    const std::u16string& entry = listing->entries[listing->next].first;
    if (entry.size() >= capacity) return false;
    std::copy(entry.begin(), entry.end(), name);
    name[entry.size()] = 0;
    *kind = listing->entries[listing->next++].second;
    return true;
}

void osCloseDirectoryListing(OsDirectoryListing handle) { delete (FuzzListing*)handle; }

bool osWriteFile(OsFile file, const void* data, uint32_t size) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    OpenFile& handle = handleFor(file);
    if (!handle.forWriting) __builtin_trap();  // a write through a handle opened for reading
    FileRecord& record = files[handle.key];
    record.size += size;
    if (record.crcKnown && record.size <= CRC_LIMIT) {
        record.crc = (uint32_t)crc32(record.crc, (const Bytef*)data, size);
    } else {
        record.crcKnown = false;
    }
    if (record.mappable && record.size <= STORED_FILE_LIMIT && storedBytes + size <= STORED_BUDGET) {
        record.content.append((const char*)data, size);
        storedBytes += size;
    } else if (record.mappable) {
        record.mappable = false;
        storedBytes -= record.content.size();
        std::string().swap(record.content);
    }
    return true;
}

void osCloseFile(OsFile file) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    handleFor(file).open = false;
}

// The view is an exact-size heap copy, so a read past its end is caught by
// AddressSanitizer. An empty file has no view, as on Windows.
bool osMapFileForReading(const char16_t* path, OsFileView* view) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    auto found = files.find(pathKey(path));
    if (found == files.end() || !found->second.mappable) {
        lastError = found == files.end() ? 2 : 1006;
        return false;
    }
    const std::string& content = found->second.content;
    if (content.empty()) {
        *view = {nullptr, 0, nullptr, nullptr};
        return true;
    }
    uint8_t* copy = (uint8_t*)malloc(content.size());
    if (copy == nullptr) abort();
    memcpy(copy, content.data(), content.size());
    view->data = copy;
    view->size = content.size();
    view->file = nullptr;
    view->mapping = copy;
    return true;
}

void osUnmapFile(OsFileView* view) {
    free(view->mapping);
    view->mapping = nullptr;
    view->data = nullptr;
}

// Like CreateDirectoryW: exists (183) when anything is there already, path
// not found (3) when the parent is not a directory.
OsError osCreateDirectory(const char16_t* path) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    std::u16string key = requireDirectoryAllowed(path);
    if (directories.count(key) || files.count(key)) return lastError = 183, OS_ERROR_EXISTS;
    if (!directories.count(parentKey(key))) return lastError = 3, OS_ERROR_PATH_NOT_FOUND;
    directories.insert(key);
    return OS_ERROR_NONE;
}

// This file system has no links: every file is deleted as itself.

// Only an empty directory goes.
bool osRemoveEmptyDirectory(const char16_t* path) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    std::u16string key = pathKey(path);
    if (!directories.count(key)) return false;
    for (const auto& file : files) {
        if (parentKey(file.first) == key) return false;
    }
    for (const auto& directory : directories) {
        if (directory != key && parentKey(directory) == key) return false;
    }
    directories.erase(key);
    return true;
}

// The fuzz target gives the launcher's unpacking its processor count itself.
uint32_t osProcessorCount() { return 2; }

// Reading needs the content: a file whose content was not kept (over
// STORED_FILE_LIMIT) opens, but its reads fail, as a read error would.
OsFile osOpenFileForReading(const char16_t* path, uint64_t* size) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    std::u16string key = pathKey(path);
    auto found = files.find(key);
    if (found == files.end()) {
        lastError = directories.count(key) ? 5 : 2;
        return OS_INVALID_FILE;
    }
    *size = found->second.size;
    handles.push_back({key, true, false, 0});
    return (OsFile)(uintptr_t)handles.size();
}

int64_t osReadFile(OsFile file, void* data, uint32_t size) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    OpenFile& handle = handleFor(file);
    if (handle.forWriting) __builtin_trap();  // a read through a handle opened for writing
    const FileRecord& record = files[handle.key];
    if (!record.mappable) return -1;
    uint64_t left = record.content.size() - handle.position;
    uint32_t count = left < size ? (uint32_t)left : size;
    memcpy(data, record.content.data() + handle.position, count);
    handle.position += count;
    return count;
}

bool osSeekFile(OsFile file, uint64_t offset) {
    std::lock_guard<std::recursive_mutex> hold(fileSystemLock);
    OpenFile& handle = handleFor(file);
    const FileRecord& record = files[handle.key];
    handle.position = offset < record.content.size() ? offset : record.content.size();
    return true;
}

OsThread osStartThread(void (*function)(void*), void* argument) { return new std::thread(function, argument); }

void osJoinThread(OsThread thread) {
    std::thread* started = (std::thread*)thread;
    started->join();
    delete started;
}

struct Semaphore {
    std::mutex lock;
    std::condition_variable raised;
    uint32_t count;
};

OsSemaphore osCreateSemaphore(uint32_t initial) { return new Semaphore{{}, {}, initial}; }

void osSignalSemaphore(OsSemaphore semaphore) {
    Semaphore* counter = (Semaphore*)semaphore;
    std::lock_guard<std::mutex> hold(counter->lock);
    counter->count++;
    counter->raised.notify_one();
}

void osWaitSemaphore(OsSemaphore semaphore) {
    Semaphore* counter = (Semaphore*)semaphore;
    std::unique_lock<std::mutex> hold(counter->lock);
    counter->raised.wait(hold, [counter] { return counter->count > 0; });
    counter->count--;
}

void osCloseSemaphore(OsSemaphore semaphore) { delete (Semaphore*)semaphore; }

uint32_t osAtomicIncrement(uint32_t* value) { return __atomic_fetch_add(value, 1, __ATOMIC_SEQ_CST); }
uint32_t osAtomicLoad(const uint32_t* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
uint32_t osAtomicDecrement(uint32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
uint64_t osAtomicAdd64(uint64_t* value, uint64_t amount) { return __atomic_add_fetch(value, amount, __ATOMIC_SEQ_CST); }
uint64_t osAtomicLoad64(const uint64_t* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
