#include "fake_os.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <zlib.h>

#include "../../payload/carried_items.h"

namespace fake {

jmp_buf landing;
bool landingArmed = false;
Ending lastEnding = Ending::Returned;

System& system() {
    static System instance;
    return instance;
}

// An open file: its key, and where the next read starts.
struct OpenFile {
    std::u16string key;
    bool open;
    bool forWriting;
    uint64_t position;
};

static std::vector<OpenFile> handles;
static uint64_t storedBytes = 0;
static thread_local uint32_t lastError = 0;
static std::recursive_mutex fileSystemLock;  // taken by every call that touches the system
using Hold = std::lock_guard<std::recursive_mutex>;

struct Snapshot {
    std::map<std::u16string, File> files;
    std::set<std::u16string> directories;
    uint64_t storedBytes;
};
static Snapshot saved[SNAPSHOT_SLOTS];

void reset() {
    Hold hold(fileSystemLock);
    system() = System();
    std::vector<OpenFile>().swap(handles);
    storedBytes = 0;
    lastError = 0;
}

void release() {
    reset();
    for (Snapshot& slot : saved) slot = Snapshot();
}

File file(const std::string& content) {
    System& s = system();
    return {content.size(), (uint32_t)crc32(0, (const Bytef*)content.data(), (uInt)content.size()), true, true, content,
            s.nextIdentity++, s.fileTime, s.fileTime};
}

std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out += unit < 0x80 ? (char)unit : '?';
    return out;
}

// ---- Paths resolved as Windows resolves them ------------------------------

static bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

static char16_t foldAscii(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? (char16_t)(unit - u'A' + u'a') : unit;
}

// The path folded to lower case once, and its components as pieces of that
// copy: two allocations a path rather than one a component, as the
// resolution runs for every file and folder the code under test touches.
struct Piece {
    size_t start;
    size_t length;
};

struct Resolved {
    std::u16string folded;          // the whole path, ASCII letters folded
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

std::u16string pathKey(const std::u16string& path) { return system().windowsNames ? keyOf(resolve(path)) : path; }

static std::u16string parentOf(const std::u16string& key) {
    size_t slash = key.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : key.substr(0, slash);
}

// True when the first components of `whole` are those of `prefix`.
static bool startsWith(const Resolved& whole, const Resolved& prefix) {
    if (whole.components.size() < prefix.components.size()) return false;
    for (size_t i = 0; i < prefix.components.size(); i++) {
        if (whole.component(i) != prefix.component(i)) return false;
    }
    return true;
}

// The confinement: a file may only be written at a path spelled as the
// folder, a backslash and more, that resolves to the folder or below it.
// The folder itself is let through: opening it for writing fails on
// Windows (and here), so no file outside is written.
static void requireFileInside(const std::u16string& path) {
    const std::u16string& folder = system().confinedTo;
    if (folder.empty()) return;
    std::u16string prefix = folder + u"\\";
    if (path.compare(0, prefix.size(), prefix) != 0) __builtin_trap();
    Resolved resolved = resolve(path);
    if (resolved.aboveRoot || resolved.colonAfterDrive) __builtin_trap();
    if (!startsWith(resolved, resolve(folder))) __builtin_trap();
}

// A folder may be the confining folder, one of its ancestors, or inside it.
static void requireDirectoryAllowed(const std::u16string& path) {
    const std::u16string& folder = system().confinedTo;
    if (folder.empty()) return;
    Resolved resolved = resolve(path), confining = resolve(folder);
    if (resolved.aboveRoot || resolved.colonAfterDrive) __builtin_trap();
    if (!startsWith(confining, resolved) && !startsWith(resolved, confining)) __builtin_trap();
}

// ---- The fuzzer's view of the file system ---------------------------------

FileFacts fileFacts(const std::u16string& path) {
    Hold hold(fileSystemLock);
    auto found = system().files.find(pathKey(path));
    if (found == system().files.end()) return {false, 0, 0, false, false};
    const File& file = found->second;
    return {true, file.size, file.crc, file.crcKnown, file.mappable};
}

bool allFilesClosed() {
    for (const OpenFile& file : handles) {
        if (file.open) return false;
    }
    return true;
}

void saveFileSystem(int slot) { saved[slot] = {system().files, system().directories, storedBytes}; }

void restoreFileSystem(int slot) {
    handles.clear();
    system().files = saved[slot].files;
    system().directories = saved[slot].directories;
    storedBytes = saved[slot].storedBytes;
}

bool sameAsSaved(int slot) {
    const Snapshot& state = saved[slot];
    const System& s = system();
    if (s.directories != state.directories || s.files.size() != state.files.size()) return false;
    for (const auto& [key, file] : s.files) {
        auto other = state.files.find(key);
        if (other == state.files.end()) return false;
        const File& that = other->second;
        if (file.size != that.size || file.crcKnown != that.crcKnown || file.mappable != that.mappable ||
            file.content != that.content || (file.crcKnown && file.crc != that.crc)) {
            return false;
        }
    }
    return true;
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

}  // namespace fake

using fake::Hold;
using fake::fileSystemLock;
using fake::lastError;
using fake::pathKey;
using fake::system;

// ---- The seam -------------------------------------------------------------

void osRemoveCurrentDirectoryFromDllSearchPath() {}
uint32_t osCurrentProcessId() { return system().processId; }
int64_t osSystemTimeAsFileTime() { return system().fileTime; }
bool osIsWideDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// A landed run's every reported failure exits with 2; any other code is a
// bug.
void osExit(int code) {
    if (!system().landsOnEnd) exit(code);
    if (code != 2) __builtin_trap();
    fake::land(fake::Ending::Exited);
}

void osAbort() {
    if (!system().landsOnEnd) abort();
    fake::land(fake::Ending::Aborted);
}

OsNamedLock osLockNamed(const char*, const char16_t*, bool) {
    Hold hold(fileSystemLock);
    if (system().logging) system().log.push_back("lock");
    return (OsNamedLock)1;
}
void osUnlockNamed(OsNamedLock) {
    Hold hold(fileSystemLock);
    if (system().logging) system().log.push_back("unlock");
}
OsNamedMark osRaiseNamedMark(const char*, const char16_t*) { return nullptr; }
void osLowerNamedMark(OsNamedMark) {}
bool osNamedMarkExists(const char*, const char16_t*) { return false; }

const char* osSystemErrorText(int32_t code) {
    switch (code) {
        case 3: return "The system cannot find the path specified.\r\n";
        case 5: return "Access is denied.\r\n";
        default: return nullptr;
    }
}

uint32_t osLastError() { return lastError; }

// Like the system calls: a buffer that is too small receives nothing.
static uint32_t copyOut(const std::u16string& value, char16_t* buffer, uint32_t size) {
    if (value.size() + 1 > size) return (uint32_t)value.size() + 1;
    memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return (uint32_t)value.size();
}

uint32_t osGetEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size) {
    Hold hold(fileSystemLock);
    auto found = system().environment.find(name);
    return found == system().environment.end() ? 0 : copyOut(found->second, buffer, size);
}

bool osSetEnvironmentVariable(const char16_t* name, const char16_t* value) {
    Hold hold(fileSystemLock);
    if (value == nullptr) {
        system().environment.erase(name);
    } else {
        system().environment[name] = value;
    }
    return true;
}

uint32_t osGetTempPath(char16_t* buffer, uint32_t size) { return copyOut(system().tempPath, buffer, size); }

// Like GetModuleFileNameW: a path that does not fit arrives truncated.
uint32_t osGetModuleFileName(char16_t* buffer, uint32_t size) {
    const std::u16string& path = system().modulePath;
    if (path.empty() || size == 0) return 0;
    size_t length = path.size() < size ? path.size() : size - 1;
    memcpy(buffer, path.data(), length * sizeof(char16_t));
    buffer[length] = 0;
    return path.size() < size ? (uint32_t)length : size;
}

const char* osFolderVariable(OsFolder folder) {
    return folder == OS_FOLDER_TEMP ? "TMP" : folder == OS_FOLDER_PROFILE ? "USERPROFILE" : "LOCALAPPDATA";
}

// A folder handle of the fake is its path (folders_by_path.cpp).
OsFolderOwner osFolderOwner(OsFolderHandle folder) {
    Hold hold(fileSystemLock);
    auto found = system().folderOwners.find(*(const std::u16string*)folder);
    return found == system().folderOwners.end() ? OS_FOLDER_OWN : found->second;
}

int32_t osGetFolderPath(OsFolder folder, char16_t* buffer) {
    if (system().folderResult != 0) return system().folderResult;
    copyOut(folder == OS_FOLDER_PROFILE ? system().profile : system().localAppData, buffer, 1024);
    return 0;
}

// The launcher's own bytes: a stand-in for its ELF image, then the
// resources as carried items, so that the launcher finds them with the
// same reader as a real Linux launcher.
const uint8_t* osOwnImage(uint64_t* length) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    if (s.image.empty() || s.imageMadeFrom != s.resources) {
        std::string image = "\x7f" "ELF fake launcher";
        CarriedItems items = {image.size(), 0, {}};
        for (const auto& [id, data] : s.resources) {
            items.items[items.count++] = {id, image.size(), data.size()};
            image += data;
        }
        std::string directory(items.count * CARRIED_ITEMS_RECORD_SIZE + CARRIED_ITEMS_TRAILER_SIZE, '\0');
        writeCarriedDirectory((uint8_t*)directory.data(), &items);
        s.image = image + directory;
        s.imageMadeFrom = s.resources;
    }
    *length = s.image.size();
    return (const uint8_t*)s.image.data();
}

static bool exists(const std::u16string& key) {
    const fake::System& s = system();
    return s.files.count(key) || s.directories.count(key) || s.links.count(key) || s.lockedFiles.count(key);
}

static void forget(fake::File& file) {
    fake::storedBytes -= file.content.size();
    std::string().swap(file.content);
}

// Like CreateFileW with CREATE_NEW: the parent must be a folder, and
// nothing may stand at the path.
OsFile osCreateNewFile(const char16_t* path, OsError* error) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    fake::requireFileInside(path);
    if (s.logging) s.log.push_back("open " + fake::narrow(path));
    std::u16string key = pathKey(path);
    if (exists(key)) {
        lastError = 80;
        *error = OS_ERROR_EXISTS;
        return OS_INVALID_FILE;
    }
    if (!s.directories.count(fake::parentOf(key))) {
        lastError = 3;
        *error = OS_ERROR_PATH_NOT_FOUND;
        return OS_INVALID_FILE;
    }
    s.files[key] = fake::File{0, (uint32_t)crc32(0, nullptr, 0), true, true, {}, s.nextIdentity++, s.fileTime, s.fileTime};
    if (s.logging) s.opened.push_back(path);
    fake::handles.push_back({key, true, true, 0});
    return (OsFile)(uintptr_t)fake::handles.size();
}

// Like MoveFileExW with MOVEFILE_REPLACE_EXISTING: a link at `to` is
// replaced, a folder or a file in use is not.
bool osReplaceFile(const char16_t* from, const char16_t* to) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    fake::requireFileInside(from);
    fake::requireFileInside(to);
    if (s.logging) s.log.push_back("replace " + fake::narrow(from) + " -> " + fake::narrow(to));
    std::u16string source = pathKey(from), target = pathKey(to);
    auto found = s.files.find(source);
    if (found == s.files.end() || s.directories.count(target) || s.lockedFiles.count(target)) return false;
    if (source == target) return true;
    s.links.erase(target);
    auto replaced = s.files.find(target);
    if (replaced != s.files.end()) {
        forget(replaced->second);
        s.files.erase(replaced);
    }
    fake::File moved = std::move(found->second);
    moved.changed = s.fileTime;
    s.files.erase(source);
    s.files[target] = std::move(moved);
    return true;
}

bool osDeleteFileNoFollow(const char16_t* path) {
    Hold hold(fileSystemLock);
    fake::requireFileInside(path);
    auto found = system().files.find(pathKey(path));
    if (found == system().files.end()) return false;
    forget(found->second);
    system().files.erase(found);
    return true;
}

OsPathKind osPathKind(const char16_t* path) {
    Hold hold(fileSystemLock);
    const fake::System& s = system();
    std::u16string key = pathKey(path);
    if (s.links.count(key)) return OS_PATH_LINK;
    if (s.directories.count(key)) return OS_PATH_FOLDER;
    return s.files.count(key) || s.lockedFiles.count(key) ? OS_PATH_FILE : OS_PATH_MISSING;
}

uint32_t osShortPath(const char16_t* path, char16_t* buffer, uint32_t size) {
    Hold hold(fileSystemLock);
    auto found = system().shortPaths.find(path);
    if (found == system().shortPaths.end() || found->second.size() >= size) return 0;
    std::copy(found->second.begin(), found->second.end(), buffer);
    buffer[found->second.size()] = 0;
    return (uint32_t)found->second.size();
}

// A folder's direct entries, as osPathKind tells them, in the order of
// their names.
struct FakeListing {
    std::map<std::u16string, OsPathKind> entries;
    std::map<std::u16string, OsPathKind>::const_iterator next;
};

OsDirectoryListing osOpenDirectoryListing(const char16_t* directory) {
    Hold hold(fileSystemLock);
    const fake::System& s = system();
    std::u16string prefix = pathKey(directory);
    if (osPathKind(directory) != OS_PATH_FOLDER) return nullptr;
    prefix += u'\\';
    auto* listing = new FakeListing;
    auto add = [&](const std::u16string& key) {
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
            key.find(u'\\', prefix.size()) == std::u16string::npos) {
            listing->entries[key.substr(prefix.size())] = osPathKind(key.c_str());
        }
    };
    for (const auto& file : s.files) add(file.first);
    for (const std::set<std::u16string>* names : {&s.directories, &s.lockedFiles, &s.links}) {
        for (const std::u16string& key : *names) add(key);
    }
    listing->next = listing->entries.begin();
    return listing;
}

bool osNextDirectoryEntry(OsDirectoryListing handle, char16_t* name, uint32_t capacity, OsPathKind* kind) {
    auto* listing = (FakeListing*)handle;
    if (listing->next == listing->entries.end() || listing->next->first.size() >= capacity) return false;
    std::copy(listing->next->first.begin(), listing->next->first.end(), name);
    name[listing->next->first.size()] = 0;
    *kind = listing->next->second;
    listing->next++;
    return true;
}

void osCloseDirectoryListing(OsDirectoryListing handle) { delete (FakeListing*)handle; }

// A folder handle is its path (folders_by_path.cpp). The folder's entries as
// osOpenDirectoryListing gives them, each with the state its File keeps,
// taken under the lock and handed out after it; a folder, link or locked
// name is no plain file.
bool osListFolderStates(OsFolderHandle folder, OsEntryStateCallback each, void* context) {
    std::vector<std::pair<std::u16string, OsEntryState>> listed;
    {
        Hold hold(fileSystemLock);
        fake::System& s = system();
        s.listings++;
        const std::u16string& path = *(const std::u16string*)folder;
        OsDirectoryListing listing = osOpenDirectoryListing(path.c_str());
        if (listing == nullptr) return false;
        char16_t name[1024];
        OsPathKind kind;
        while (osNextDirectoryEntry(listing, name, 1024, &kind)) {
            OsEntryState state = {0, 0, 0, 0, s.volume, false};
            auto found = s.files.find(pathKey(path + u"\\" + name));
            if (found != s.files.end()) {
                const fake::File& file = found->second;
                state = {file.size, file.lastWrite, file.changed, file.identity, s.volume, kind == OS_PATH_FILE};
            }
            listed.emplace_back(name, state);
        }
        osCloseDirectoryListing(listing);
    }
    for (const auto& [name, state] : listed) each(context, name.c_str(), &state);
    return true;
}

bool osWriteFile(OsFile file, const void* data, uint32_t size) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    fake::OpenFile& handle = fake::handleFor(file);
    if (!handle.forWriting) __builtin_trap();  // a write through a handle opened for reading
    if (s.writeLimit < size) {
        lastError = 112;  // disk full
        return false;
    }
    s.writeLimit -= size;
    fake::File& written = s.files[handle.key];
    written.size += size;
    written.lastWrite = written.changed = s.fileTime;
    if (written.crcKnown && written.size <= s.crcLimit) {
        written.crc = (uint32_t)crc32(written.crc, (const Bytef*)data, size);
    } else {
        written.crcKnown = false;
    }
    if (written.mappable && written.size <= s.storedFileLimit && fake::storedBytes + size <= s.storedBudget) {
        written.content.append((const char*)data, size);
        fake::storedBytes += size;
    } else if (written.mappable) {
        written.mappable = false;
        forget(written);
    }
    return true;
}

void osCloseFile(OsFile file) {
    Hold hold(fileSystemLock);
    fake::handleFor(file).open = false;
}

// The view is an exact-size heap copy, so a read past its end is caught by
// AddressSanitizer. An empty file has no view, as on Windows; a link is
// never followed.
bool osMapFileForReading(const char16_t* path, OsFileView* view) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    if (s.logging) s.log.push_back("map " + fake::narrow(path));
    if (s.logging) s.opened.push_back(path);
    std::u16string key = pathKey(path);
    auto found = s.files.find(key);
    if (s.links.count(key) || found == s.files.end() || !found->second.mappable) {
        lastError = found == s.files.end() ? 2 : 1006;
        return false;
    }
    const std::string& content = found->second.content;
    *view = {nullptr, 0, nullptr, nullptr};
    if (content.empty()) return true;
    auto* copy = (uint8_t*)malloc(content.size());
    if (copy == nullptr) abort();
    memcpy(copy, content.data(), content.size());
    *view = {copy, content.size(), nullptr, copy};
    return true;
}

void osUnmapFile(OsFileView* view) {
    free(view->mapping);
    view->mapping = nullptr;
    view->data = nullptr;
}

// Like CreateDirectoryW; logged with the Windows code each result has.
OsError osCreateDirectory(const char16_t* path) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    fake::requireDirectoryAllowed(path);
    std::u16string key = pathKey(path);
    OsError result = OS_ERROR_NONE;
    if (s.directories.count(key) || s.files.count(key)) result = OS_ERROR_EXISTS;
    else if (!s.directories.count(fake::parentOf(key))) result = OS_ERROR_PATH_NOT_FOUND;
    else s.directories.insert(key);
    int code = result == OS_ERROR_EXISTS ? 183 : result == OS_ERROR_PATH_NOT_FOUND ? 3 : 0;
    if (code != 0) lastError = code;
    if (s.logging) s.log.push_back("mkdir " + fake::narrow(path) + " -> " + std::to_string(code));
    return result;
}

// Only an empty folder goes.
bool osRemoveEmptyDirectory(const char16_t* path) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    std::u16string key = pathKey(path);
    if (!s.directories.count(key)) return false;
    for (const auto& file : s.files) {
        if (fake::parentOf(file.first) == key) return false;
    }
    for (const auto& directory : s.directories) {
        if (directory != key && fake::parentOf(directory) == key) return false;
    }
    s.directories.erase(key);
    return true;
}

// The child and console part.
bool osInstallConsoleHandler(bool (*)(OsEvent)) { return true; }
void osLockChild() {}
void osUnlockChild() {}
void osGetStandardHandles(OsStandardHandles* handles) { *handles = {}; }
OsProcess osStartProcess(const char16_t*, const char16_t* const*, uint32_t, const OsStandardHandles*) {
    lastError = 2;
    return nullptr;
}
bool osWaitForProcess(OsProcess, uint32_t) { return true; }
bool osGetProcessExitCode(OsProcess, uint32_t*) { return false; }
void osTerminateProcess(OsProcess, uint32_t) {}
void osCloseProcess(OsProcess) {}

// Messages go to the standard streams, never to a box.
bool osMessagesLeadNowhere() { return false; }
void osShowMessageBox(const char16_t*, const char*) {}
void osShowSeparators(char*) {}

uint32_t osProcessorCount() { return system().processors; }

// Reading needs the content: a file whose content was not kept opens, but
// its reads fail, as a read error would.
OsFile osOpenFileForReading(const char16_t* path, uint64_t* size) {
    Hold hold(fileSystemLock);
    fake::System& s = system();
    if (s.logging) s.opened.push_back(path);
    std::u16string key = pathKey(path);
    auto found = s.files.find(key);
    if (found == s.files.end() || s.links.count(key)) {
        lastError = s.directories.count(key) ? 5 : 2;
        return OS_INVALID_FILE;
    }
    *size = found->second.size;
    fake::handles.push_back({key, true, false, 0});
    return (OsFile)(uintptr_t)fake::handles.size();
}

int64_t osReadFile(OsFile file, void* data, uint32_t size) {
    Hold hold(fileSystemLock);
    fake::OpenFile& handle = fake::handleFor(file);
    if (handle.forWriting) __builtin_trap();  // a read through a handle opened for writing
    const fake::File& read = system().files[handle.key];
    if (!read.mappable) return -1;
    uint64_t left = read.content.size() - handle.position;
    uint32_t count = left < size ? (uint32_t)left : size;
    memcpy(data, read.content.data() + handle.position, count);
    handle.position += count;
    return count;
}

bool osSeekFile(OsFile file, uint64_t offset) {
    Hold hold(fileSystemLock);
    fake::OpenFile& handle = fake::handleFor(file);
    const fake::File& read = system().files[handle.key];
    handle.position = offset < read.content.size() ? offset : read.content.size();
    return true;
}

OsThread osStartThread(void (*function)(void*), void* argument) { return new std::thread(function, argument); }

void osJoinThread(OsThread thread) {
    auto* started = (std::thread*)thread;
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
    auto* counter = (Semaphore*)semaphore;
    std::lock_guard<std::mutex> hold(counter->lock);
    counter->count++;
    counter->raised.notify_one();
}

void osWaitSemaphore(OsSemaphore semaphore) {
    auto* counter = (Semaphore*)semaphore;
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
