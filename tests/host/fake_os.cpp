/*
 * Stands in for the operating system in host tests by keeping files, folders, links, environment
 * and settings in memory. A test calls reset(), fills in system(), runs the launcher's code, then
 * reads the changed state and the log, where locks and several file operations leave a line in the
 * order they happened. The os functions share that one System, so a file made through one call is
 * seen by the others. Processes, threads and semaphores have no state behind them and give fixed
 * answers.
 */
#include "fake_os.h"

#include <cstdlib>
#include <cstring>

#include "../../os/os.h"
#include "../../payload/carried_items.h"

namespace fake {

// Made on first use, so it is ready even for code that runs while other globals are being
// initialized. reset() assigns into this same object: references to it stay valid, but pointers to
// contents, such as a mapped file's bytes, do not.
System& system() {
    static System instance;
    return instance;
}

void reset() { system() = System(); }

// For log lines only: each unit from 0x80 up becomes one '?', so a surrogate pair gives two and
// different names can read the same.
std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out += unit < 0x80 ? (char)unit : '?';
    return out;
}

// Works on the text alone: "C:\a\b" gives "C:\a" and "C:\a" gives "C:". A test that creates
// something directly under the drive therefore needs "C:" among its directories.
static std::u16string parentOf(const std::u16string& path) {
    size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? u"" : path.substr(0, slash);
}

}  // namespace fake

using fake::system;

// Lives outside System, so reset() does not clear it. It says something only right after a call
// that failed and set it.
static uint32_t lastError;
// What an OsFile points to. The bytes themselves are in system().files, so a test sees them before
// the file is closed.
struct FakeFile {
    std::u16string path;
};

void osRemoveCurrentDirectoryFromDllSearchPath() {}
uint32_t osCurrentProcessId() { return system().processId; }
int64_t osSystemTimeAsFileTime() { return system().fileTime; }
bool osIsWideDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
void osAbort() { abort(); }
void osExit(int code) { exit(code); }
// The handle is a value other than null that is never dereferenced here. The log line lets a test
// check that file operations fall between lock and unlock.
OsNamedLock osLockNamed(const char*, const char16_t*, bool) {
    system().log.push_back("lock");
    return (OsNamedLock)1;
}
void osUnlockNamed(OsNamedLock) { system().log.push_back("unlock"); }
// Raised marks are not remembered, so osNamedMarkExists says no even after this call.
OsNamedMark osRaiseNamedMark(const char*, const char16_t*) { return nullptr; }
void osLowerNamedMark(OsNamedMark) {}
bool osNamedMarkExists(const char*, const char16_t*) { return false; }
// Code 5 has a text, with the line end that Windows puts on its messages; other codes have none,
// so both outcomes can be tested.
const char* osSystemErrorText(int32_t code) { return code == 5 ? "Access is denied.\r\n" : nullptr; }
uint32_t osLastError() { return lastError; }

// Returns the length without the terminator when the value fits, and the size needed with it when
// it does not: "abc" gives 3 for a buffer of 4, and 4 for a buffer of 3, which stays untouched. An
// empty value gives 0, as an unset one does.
uint32_t osGetEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size) {
    auto found = system().environment.find(name);
    if (found == system().environment.end()) return 0;
    const std::u16string& value = found->second;
    if (value.size() + 1 > size) return (uint32_t)value.size() + 1;
    memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return (uint32_t)value.size();
}

bool osSetEnvironmentVariable(const char16_t* name, const char16_t* value) {
    // Null removes the variable, while an empty string is stored as a value.
    if (value == nullptr) {
        system().environment.erase(name);
    } else {
        system().environment[name] = value;
    }
    return true;
}

// Like the system calls: a buffer that is too small receives nothing.
static uint32_t copyOut(const std::u16string& value, char16_t* buffer, uint32_t size) {
    if (value.size() + 1 > size) return (uint32_t)value.size() + 1;
    memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return (uint32_t)value.size();
}

uint32_t osGetTempPath(char16_t* buffer, uint32_t size) { return copyOut(system().tempPath, buffer, size); }

// Like GetModuleFileNameW: a path that does not fit arrives truncated.
uint32_t osGetModuleFileName(char16_t* buffer, uint32_t size) {
    const std::u16string& path = system().modulePath;
    // Without the check on size, size - 1 below would wrap and the terminator would be written
    // outside the buffer.
    if (path.empty() || size == 0) return 0;
    size_t length = path.size() < size ? path.size() : size - 1;
    memcpy(buffer, path.data(), length * sizeof(char16_t));
    buffer[length] = 0;
    // A result equal to size means truncated. With size 10, a path of 9 units returns 9; one of 10
    // units is cut to 9 and returns 10.
    return path.size() < size ? (uint32_t)length : size;
}

const char* osFolderVariable(OsFolder folder) {
    return folder == OS_FOLDER_TEMP ? "TMP" : folder == OS_FOLDER_PROFILE ? "USERPROFILE" : "LOCALAPPDATA";
}

// A folder handle of the fakes is its path (folders_by_path.cpp).
OsFolderOwner osFolderOwner(OsFolderHandle folder) {
    // The handle must point to a std::u16string. A folder the test has not listed counts as the
    // user's own.
    auto found = system().folderOwners.find(*(const std::u16string*)folder);
    return found == system().folderOwners.end() ? OS_FOLDER_OWN : found->second;
}

int32_t osGetFolderPath(OsFolder folder, char16_t* buffer) {
    // A test sets folderResult to make the lookup fail; the buffer is then left alone.
    if (system().folderResult != 0) return system().folderResult;
    const std::u16string& value = folder == OS_FOLDER_PROFILE ? system().profile : system().localAppData;
    // No size is passed in, so the caller's buffer must have room for 1024 units.
    copyOut(value, buffer, 1024);
    return 0;
}

// The launcher's own bytes: a stand-in for its ELF image, then the
// resources as carried items, so that the launcher finds them with the
// same reader as a real Linux launcher.
const uint8_t* osOwnImage(uint64_t* length) {
    fake::System& s = system();
    // Built again only when the resources have changed, so pointers from earlier calls stay good
    // until then. The check for empty covers the first call with no resources, when both maps are
    // empty and compare equal.
    if (s.image.empty() || s.imageMadeFrom != s.resources) {
        // Two literals, because in one the E would be read as another digit of the hex escape.
        std::string image = "\x7f" "ELF fake launcher";
        CarriedItems items = {image.size(), 0, {}};
        for (const auto& [id, data] : s.resources) {
            // The offset is taken before the data is appended. The opening text is 18 bytes, so a
            // first resource of 5 bytes is at 18 and the second at 23.
            items.items[items.count++] = {id, image.size(), data.size()};
            image += data;
        }
        // One record for each item and then the trailer, placed at the very end of the image.
        std::string directory(items.count * CARRIED_ITEMS_RECORD_SIZE + CARRIED_ITEMS_TRAILER_SIZE, '\0');
        writeCarriedDirectory((uint8_t*)directory.data(), &items);
        s.image = image + directory;
        s.imageMadeFrom = s.resources;
    }
    *length = s.image.size();
    return (const uint8_t*)s.image.data();
}

static bool exists(const std::u16string& path) {
    fake::System& s = system();
    return s.files.count(path) || s.directories.count(path) || s.links.count(path) || s.lockedFiles.count(path);
}

OsFile osCreateNewFile(const char16_t* path, OsError* error) {
    fake::System& s = system();
    // Logged before the checks, so refused attempts show in the log too.
    s.log.push_back("open " + fake::narrow(path));
    if (exists(path)) {
        *error = OS_ERROR_EXISTS;
        return OS_INVALID_FILE;
    }
    if (!s.directories.count(fake::parentOf(path))) {
        *error = OS_ERROR_PATH_NOT_FOUND;
        return OS_INVALID_FILE;
    }
    // Makes the entry at once, so a file that is never written to still exists, empty.
    s.files[path].clear();
    return new FakeFile{path};
}

bool osReplaceFile(const char16_t* from, const char16_t* to) {
    fake::System& s = system();
    s.log.push_back("replace " + fake::narrow(from) + " -> " + fake::narrow(to));
    // On failure nothing has changed: the source keeps its contents and the target stays as it
    // was.
    if (s.directories.count(to) || s.lockedFiles.count(to) || !s.files.count(from)) return false;
    // A link at the target is itself replaced; what it leads to is not touched.
    s.links.erase(to);
    s.files[to] = s.files[from];
    s.files.erase(from);
    return true;
}

OsPathKind osPathKind(const char16_t* path) {
    fake::System& s = system();
    // Links come first, so a path listed both as a link and as a folder is reported as a link.
    if (s.links.count(path)) return OS_PATH_LINK;
    if (s.directories.count(path)) return OS_PATH_FOLDER;
    return s.files.count(path) || s.lockedFiles.count(path) ? OS_PATH_FILE : OS_PATH_MISSING;
}

uint32_t osShortPath(const char16_t* path, char16_t* buffer, uint32_t size) {
    auto found = system().shortPaths.find(path);
    // The >= keeps room for the terminator. Unlike copyOut, a buffer that is too small gives 0,
    // the same as no short path.
    if (found == system().shortPaths.end() || found->second.size() >= size) return 0;
    std::copy(found->second.begin(), found->second.end(), buffer);
    buffer[found->second.size()] = 0;
    return (uint32_t)found->second.size();
}

bool osWriteFile(OsFile file, const void* data, uint32_t size) {
    fake::System& s = system();
    // The limit is shared by all files and a write is all or nothing. With 10 left, a write of 6
    // leaves 4; another of 6 then fails and adds no bytes.
    if (s.writeLimit < size) {
        lastError = 112;  // disk full
        return false;
    }
    s.writeLimit -= size;
    s.files[((FakeFile*)file)->path].append((const char*)data, size);
    return true;
}

void osCloseFile(OsFile file) { delete (FakeFile*)file; }

bool osMapFileForReading(const char16_t* path, OsFileView* view) {
    fake::System& s = system();
    s.log.push_back("map " + fake::narrow(path));
    if (s.links.count(path)) return false;  // a link is never followed
    auto found = s.files.find(path);
    if (found == s.files.end()) return false;
    // The view points straight into the stored file, so it holds only until that file is changed
    // or removed, and osUnmapFile has nothing to release. An empty file succeeds with null and
    // size 0.
    view->data = found->second.empty() ? nullptr : (const uint8_t*)found->second.data();
    view->size = found->second.size();
    return true;
}

void osUnmapFile(OsFileView*) {}

// Logged with the Windows code each result has, as the tests read them.
OsError osCreateDirectory(const char16_t* path) {
    fake::System& s = system();
    OsError result = OS_ERROR_NONE;
    // One level at a time: a folder whose parent is not there is refused, so callers must create
    // from the top down.
    if (s.directories.count(path) || s.files.count(path)) result = OS_ERROR_EXISTS;
    else if (!s.directories.count(fake::parentOf(path))) result = OS_ERROR_PATH_NOT_FOUND;
    else s.directories.insert(path);
    int code = result == OS_ERROR_EXISTS ? 183 : result == OS_ERROR_PATH_NOT_FOUND ? 3 : 0;
    s.log.push_back("mkdir " + fake::narrow(path) + " -> " + std::to_string(code));
    return result;
}

// The child and console part.
bool osInstallConsoleHandler(bool (*)(OsEvent)) { return true; }
void osLockChild() {}
void osUnlockChild() {}
void osGetStandardHandles(OsStandardHandles* handles) { *handles = {}; }
// Starting a child fails with code 2 in osLastError, so a test can follow a run up to the launch
// without a real process.
OsProcess osStartProcess(const char16_t*, const char16_t* const*, uint32_t, const OsStandardHandles*) {
    lastError = 2;
    return nullptr;
}
bool osWaitForProcess(OsProcess, uint32_t) { return true; }
bool osGetProcessExitCode(OsProcess, uint32_t*) { return false; }
void osTerminateProcess(OsProcess, uint32_t) {}
void osCloseProcess(OsProcess) {}
bool osMessagesLeadNowhere() { return false; }
void osShowMessageBox(const char16_t*, const char*) {}
void osShowSeparators(char*) {}

// One processor: the launcher takes its serial path, the one this seam
// records; the threaded paths run against real files through os_posix.cpp.
uint32_t osProcessorCount() { return 1; }
OsFile osOpenFileForReading(const char16_t*, uint64_t*) { return OS_INVALID_FILE; }
int64_t osReadFile(OsFile, void*, uint32_t) { return -1; }
bool osSeekFile(OsFile, uint64_t) { return false; }
// Only entries in files can go; for a folder or a link listed elsewhere the answer is false.
bool osDeleteFileNoFollow(const char16_t* path) { return system().files.erase(path) > 0; }
bool osRemoveEmptyDirectory(const char16_t*) { return false; }
OsThread osStartThread(void (*)(void*), void*) { return nullptr; }
void osJoinThread(OsThread) {}
OsSemaphore osCreateSemaphore(uint32_t) { return nullptr; }
void osSignalSemaphore(OsSemaphore) {}
void osWaitSemaphore(OsSemaphore) {}
void osCloseSemaphore(OsSemaphore) {}
// Returns the value before the change, while osAtomicDecrement and osAtomicAdd64 return the one
// after: from 5, incrementing gives 5 and decrementing gives 4. Plain arithmetic is enough because
// osStartThread starts nothing.
uint32_t osAtomicIncrement(uint32_t* value) { return (*value)++; }
uint32_t osAtomicLoad(const uint32_t* value) { return *value; }
uint32_t osAtomicDecrement(uint32_t* value) { return --*value; }
uint64_t osAtomicAdd64(uint64_t* value, uint64_t amount) { return *value += amount; }
uint64_t osAtomicLoad64(const uint64_t* value) { return *value; }

// A folder's direct entries, as osPathKind tells them.
struct FakeListing {
    std::map<std::u16string, OsPathKind> entries;
    std::map<std::u16string, OsPathKind>::const_iterator next;
};

OsDirectoryListing osOpenDirectoryListing(const char16_t* directory) {
    fake::System& s = system();
    if (osPathKind(directory) != OS_PATH_FOLDER) return nullptr;
    FakeListing* listing = new FakeListing;
    std::u16string prefix = std::u16string(directory) + u"\\";
    auto add = [&](const std::u16string& path) {
        // For "C:\a" the prefix is "C:\a\": "C:\a\x" is taken as "x", "C:\a\b\y" is deeper and
        // skipped, and "C:\ab" does not match.
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            path.find(u'\\', prefix.size()) == std::u16string::npos) {
            listing->entries[path.substr(prefix.size())] = osPathKind(path.c_str());
        }
    };
    for (const auto& file : s.files) add(file.first);
    for (const std::set<std::u16string>* names : {&s.directories, &s.lockedFiles, &s.links}) {
        for (const std::u16string& path : *names) add(path);
    }
    // Set only once the map is filled, as begin() can change with each insertion.
    listing->next = listing->entries.begin();
    return listing;
}

bool osNextDirectoryEntry(OsDirectoryListing handle, char16_t* name, uint32_t capacity, OsPathKind* kind) {
    FakeListing* listing = (FakeListing*)handle;
    // The name needs one unit beyond its length for the terminator. When false is returned, the
    // position has not moved.
    if (listing->next == listing->entries.end() || listing->next->first.size() >= capacity) return false;
    std::copy(listing->next->first.begin(), listing->next->first.end(), name);
    name[listing->next->first.size()] = 0;
    *kind = listing->next->second;
    listing->next++;
    return true;
}

void osCloseDirectoryListing(OsDirectoryListing handle) { delete (FakeListing*)handle; }
