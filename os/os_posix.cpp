// The operating-system seam on Linux: the Linux launcher's, and the native
// build's that unit-tests and fuzzes the portable code. Paths keep the
// launcher's backslash separators; they are turned into "/" here. The child
// process, the signals and the executable's own image are in os_posix_process.cpp.
#include "os.h"

#include "posix_error.h"
#include "posix_text.h"
#include "utf8.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

// UTF-16 to UTF-8, for a path with backslashes turned into slashes.
static bool toNarrow(const char16_t* text, char* out, size_t capacity, bool isPath) {
    if (!wideToUtf8(text, out, capacity)) return false;
    for (char* byte = out; isPath && *byte != 0; byte++) {
        if (*byte == '\\') *byte = '/';
    }
    return true;
}

// UTF-8 to UTF-16 into size units; returns the length, or the size needed.
static uint32_t toWide(const char* text, char16_t* out, uint32_t size) {
    uint32_t length = 0;
    char16_t scratch[2];
    for (const unsigned char* byte = (const unsigned char*)text; *byte != 0;) {
        uint32_t point = *byte++;
        int more = point >= 0xF0 ? 3 : point >= 0xE0 ? 2 : point >= 0xC0 ? 1 : 0;
        if (more > 0) point &= 0x3F >> more;
        for (; more > 0 && (*byte & 0xC0) == 0x80; more--) point = (point << 6) | (*byte++ & 0x3F);
        char16_t* target = length + 2 < size ? out + length : scratch;
        if (point >= 0x10000) {
            point -= 0x10000;
            target[0] = (char16_t)(0xD800 + (point >> 10));
            target[1] = (char16_t)(0xDC00 + (point & 0x3FF));
            length += 2;
        } else {
            target[0] = (char16_t)point;
            length += 1;
        }
    }
    if (length + 1 > size) return length + 1;
    out[length] = 0;
    return length;
}

void osRemoveCurrentDirectoryFromDllSearchPath() {}

uint32_t osCurrentProcessId() { return (uint32_t)getpid(); }

int64_t osSystemTimeAsFileTime() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t unixEpochInTicks = 116444736000000000LL;
    return unixEpochInTicks + (int64_t)now.tv_sec * 10000000 + now.tv_nsec / 100;
}

bool osIsWideDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// Ends with the code the Windows launcher's abnormal ending gives (3), so
// that a script sees the same on both systems; no signal, no core.
void osAbort() {
    fflush(nullptr);  // a message written just before stays
    _exit(3);
}

void osExit(int code) { exit(code); }

const char* osSystemErrorText(int32_t code) { return strerror(code); }

uint32_t osLastError() { return (uint32_t)errno; }

uint32_t osGetEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(name, narrow, sizeof narrow, false)) return 0;
    const char* value = getenv(narrow);
    return value == nullptr ? 0 : toWide(value, buffer, size);
}

// A value the launcher sets is a path it made or a text it was given: its
// separators become "/", a given byte stays as it was (posix_text.h).
bool osSetEnvironmentVariable(const char16_t* name, const char16_t* value) {
    char narrowName[256];
    if (!toNarrow(name, narrowName, sizeof narrowName, false)) return false;
    if (value == nullptr) return unsetenv(narrowName) == 0;
    size_t units = 0;
    while (value[units] != 0) units++;
    char* narrowValue = posixToNarrow(value, units);
    bool set = narrowValue != nullptr && setenv(narrowName, narrowValue, 1) == 0;
    free(narrowValue);
    return set;
}

// A folder's path as the template expects it: its own separators at the
// end taken off, so that the launcher's backslash joins it to what follows
// (a trailing backslash is trimmed there, a slash would stay).
static void trimTrailingSlashes(char* path) {
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') path[--length] = 0;
}

uint32_t osGetTempPath(char16_t* buffer, uint32_t size) {
    const char* temp = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s", temp != nullptr && temp[0] != 0 ? temp : "/tmp");
    trimTrailingSlashes(path);
    return toWide(path, buffer, size);
}

// With the launcher's separators, so that its folder is cut off as on
// Windows; a backslash in a name is kept as a byte (posix_text.h).
uint32_t osGetModuleFileName(char16_t* buffer, uint32_t size) {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || size == 0) return 0;
    path[length] = 0;
    char16_t* wide = posixToWide(path);
    if (wide == nullptr) return 0;
    uint32_t wideLength = 0;
    while (wide[wideLength] != 0) wideLength++;
    if (wideLength >= size) {
        free(wide);
        buffer[0] = 0;  // unlike Windows, no truncated copy: the caller sees an empty value
        return size;
    }
    for (uint32_t i = 0; i <= wideLength; i++) buffer[i] = wide[i] == u'/' ? u'\\' : wide[i];
    free(wide);
    return wideLength;
}

// The profile is $HOME; local application data is $XDG_CACHE_HOME or ~/.cache.
// $XDG_CACHE_HOME counts only as an absolute path, as its convention says.
int32_t osGetFolderPath(OsFolder folder, char16_t* buffer) {
    const char* home = getenv("HOME");
    const char* cache = getenv("XDG_CACHE_HOME");
    char path[4096];
    if (folder == OS_FOLDER_LOCAL_APP_DATA && cache != nullptr && cache[0] == '/') {
        snprintf(path, sizeof path, "%s", cache);
    } else if (home == nullptr || home[0] == 0) {
        return -1;
    } else {
        snprintf(path, sizeof path, "%s", home);
        trimTrailingSlashes(path);
        if (folder == OS_FOLDER_LOCAL_APP_DATA) snprintf(path + strlen(path), sizeof path - strlen(path), "/.cache");
    }
    trimTrailingSlashes(path);
    return toWide(path, buffer, 260) < 260 ? 0 : -1;
}

// The environment variables the two functions above read.
const char* osFolderVariable(OsFolder folder) {
    if (folder == OS_FOLDER_TEMP) return "TMPDIR";
    const char* cache = getenv("XDG_CACHE_HOME");
    return folder == OS_FOLDER_LOCAL_APP_DATA && cache != nullptr && cache[0] == '/' ? "XDG_CACHE_HOME" : "HOME";
}

// O_EXCL never opens what is there, a symbolic link included. Its own path
// buffer: the writing threads create files at once. Only the launcher's own
// files are made here: the owner alone reads them.
OsFile osCreateNewFile(const char16_t* path, OsError* error) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(path, narrow, sizeof narrow, true)) {
        *error = posixError(errno = ENAMETOOLONG);
        return OS_INVALID_FILE;
    }
    int fd = open(narrow, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return (OsFile)(intptr_t)fd;
    *error = posixError(errno);
    return OS_INVALID_FILE;
}

bool osWriteFile(OsFile file, const void* data, uint32_t size) {
    const char* bytes = (const char*)data;
    while (size > 0) {
        ssize_t written = write((int)(intptr_t)file, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= (uint32_t)written;
    }
    return true;
}

void osCloseFile(OsFile file) { close((int)(intptr_t)file); }

// rename() replaces a symbolic link itself, and only this name of a file
// with several.
bool osReplaceFile(const char16_t* from, const char16_t* to) {
    char narrowFrom[4 * 4096 + 1], narrowTo[4 * 4096 + 1];
    if (!toNarrow(from, narrowFrom, sizeof narrowFrom, true) || !toNarrow(to, narrowTo, sizeof narrowTo, true)) return false;
    struct stat status;
    if (lstat(narrowTo, &status) == 0 && S_ISDIR(status.st_mode)) return false;  // a folder is not replaced
    return rename(narrowFrom, narrowTo) == 0;
}

OsPathKind osPathKind(const char16_t* path) {
    char narrow[4 * 4096 + 1];
    struct stat status;
    if (!toNarrow(path, narrow, sizeof narrow, true) || lstat(narrow, &status) != 0) return OS_PATH_MISSING;
    if (S_ISLNK(status.st_mode)) return OS_PATH_LINK;
    return S_ISDIR(status.st_mode) ? OS_PATH_FOLDER : OS_PATH_FILE;
}

bool osMapFileForReading(const char16_t* path, OsFileView* view) {
    uint64_t size = 0;
    OsFile file = osOpenFileForReading(path, &size);
    if (file == OS_INVALID_FILE) return false;
    view->size = size;
    view->file = file;
    view->data = nullptr;
    if (size == 0) return true;  // nothing to map
    void* data = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, (int)(intptr_t)file, 0);
    if (data == MAP_FAILED) {
        osCloseFile(file);
        return false;
    }
    view->data = (const uint8_t*)data;
    return true;
}

void osUnmapFile(OsFileView* view) {
    if (view->data != nullptr) munmap((void*)view->data, (size_t)view->size);
    close((int)(intptr_t)view->file);
}

// The folders made by path are the unpack directory and those that lead to
// it: the user's alone, so no one else can add or swap anything there.
OsError osCreateDirectory(const char16_t* path) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(path, narrow, sizeof narrow, true)) return posixError(errno = ENAMETOOLONG);
    if (mkdir(narrow, 0700) == 0) return OS_ERROR_NONE;
    return posixError(errno);
}

// Folders by handle: a descriptor each, and every name below one reached
// with the *at calls and O_NOFOLLOW, so no link is ever followed there.

static int folderDescriptor(OsFolderHandle folder) { return (int)(intptr_t)folder - 1; }
static OsFolderHandle folderOf(int fd) { return (OsFolderHandle)(intptr_t)(fd + 1); }

// errno stays as the call set it, for the message that words it.
OsError posixError(int error) {
    switch (error) {
        case 0: return OS_ERROR_NONE;
        case ENOENT: return OS_ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:     // a link where no link is followed
        case ENOTDIR:   // a file or a link where a folder is wanted
            return OS_ERROR_ACCESS_DENIED;
        case EEXIST: return OS_ERROR_EXISTS;
        case ENOSPC:
        case EDQUOT: return OS_ERROR_DISK_FULL;
        case EIO: return OS_ERROR_IO;
        case ETXTBSY: return OS_ERROR_SHARING_VIOLATION;
        default: return OS_ERROR_OTHER;
    }
}

static bool nameToNarrow(const char16_t* name, char* narrow, size_t capacity) {
    return toNarrow(name, narrow, capacity, false) && narrow[0] != 0 && strchr(narrow, '/') == nullptr;
}

OsFolderHandle osOpenFolder(const char16_t* path, OsError* error) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(path, narrow, sizeof narrow, true)) return *error = posixError(errno = ENAMETOOLONG), OS_NO_FOLDER;
    int fd = open(narrow, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return *error = posixError(errno), OS_NO_FOLDER;
    return folderOf(fd);
}

OsFolderHandle osOpenFolderAt(OsFolderHandle parent, const char16_t* name, OsError* error) {
    char narrow[4 * 1024 + 1];
    if (!nameToNarrow(name, narrow, sizeof narrow)) return *error = posixError(errno = ENAMETOOLONG), OS_NO_FOLDER;
    int fd = openat(folderDescriptor(parent), narrow, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return *error = posixError(errno), OS_NO_FOLDER;
    return folderOf(fd);
}

void osCloseFolder(OsFolderHandle folder) {
    if (folder != OS_NO_FOLDER) close(folderDescriptor(folder));
}

static int64_t ticksOf(const struct timespec& time) {
    const int64_t unixEpochInTicks = 116444736000000000LL;
    return unixEpochInTicks + (int64_t)time.tv_sec * 10000000 + time.tv_nsec / 100;
}

// The folder's own descriptor is read from its first entry with getdents64
// into a buffer on the stack (no DIR to allocate, no second descriptor):
// nothing else reads a folder handle's position. A name the listing marks
// as no regular file is given as such unasked; each other name costs one
// fstatat, and no file is opened.
bool osListFolderStates(OsFolderHandle folder, OsEntryStateCallback each, void* context) {
    int fd = folderDescriptor(folder);
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    alignas(8) char buffer[32768];
    char16_t name[1024];
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        for (long offset = 0; offset < got;) {
            struct Entry {  // the kernel's linux_dirent64
                uint64_t inode;
                int64_t next;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = (const Entry*)(buffer + offset);
            offset += entry->length;
            const char* narrow = entry->name;
            if (strcmp(narrow, ".") == 0 || strcmp(narrow, "..") == 0) continue;
            if (toWide(narrow, name, 1024) >= 1024) continue;  // a name no entry has
            OsEntryState state = {0, 0, 0, entry->inode, 0, false};
            struct stat status;
            if (entry->type == DT_REG || entry->type == DT_UNKNOWN) {
                if (fstatat(fd, narrow, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
                state = {(uint64_t)status.st_size, ticksOf(status.st_mtim), ticksOf(status.st_ctim),
                         (uint64_t)status.st_ino, (uint64_t)status.st_dev,
                         S_ISREG(status.st_mode) && status.st_nlink == 1};
            }
            each(context, name, &state);
        }
    }
}

// The effective user is the one whose files the launcher writes. A sticky
// folder (/tmp) lets others add their own names but never rename or delete
// ours.
OsFolderOwner osFolderOwner(OsFolderHandle folder) {
    struct stat status;
    if (fstat(folderDescriptor(folder), &status) != 0 || !S_ISDIR(status.st_mode)) return OS_FOLDER_OTHERS;
    bool othersWrite = (status.st_mode & 022) != 0;
    if (status.st_uid == geteuid() && !othersWrite) return OS_FOLDER_OWN;
    if (status.st_uid == 0 && (!othersWrite || (status.st_mode & S_ISVTX) != 0)) return OS_FOLDER_SYSTEMS;
    return OS_FOLDER_OTHERS;
}

OsError osCreateFolderAt(OsFolderHandle parent, const char16_t* name) {
    char narrow[4 * 1024 + 1];
    if (!nameToNarrow(name, narrow, sizeof narrow)) return posixError(errno = ENAMETOOLONG);
    if (mkdirat(folderDescriptor(parent), narrow, 0755) == 0) return OS_ERROR_NONE;
    return posixError(errno);
}

OsFile osCreateNewFileAt(OsFolderHandle folder, const char16_t* name, OsError* error) {
    char narrow[4 * 1024 + 1];
    if (!nameToNarrow(name, narrow, sizeof narrow)) return *error = posixError(errno = ENAMETOOLONG), OS_INVALID_FILE;
    int fd = openat(folderDescriptor(folder), narrow, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return (OsFile)(intptr_t)fd;
    *error = posixError(errno);
    return OS_INVALID_FILE;
}

bool osReplaceFileAt(OsFolderHandle fromFolder, const char16_t* from, OsFolderHandle toFolder, const char16_t* to) {
    char narrowFrom[4 * 1024 + 1], narrowTo[4 * 1024 + 1];
    if (!nameToNarrow(from, narrowFrom, sizeof narrowFrom) || !nameToNarrow(to, narrowTo, sizeof narrowTo)) return false;
    struct stat status;
    if (fstatat(folderDescriptor(toFolder), narrowTo, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        return false;  // a folder is not replaced
    }
    return renameat(folderDescriptor(fromFolder), narrowFrom, folderDescriptor(toFolder), narrowTo) == 0;
}

// unlinkat never follows a link; the check keeps a link, and what is not of
// the kind asked for, in place.
static bool removeAt(OsFolderHandle folder, const char16_t* name, bool directory) {
    char narrow[4 * 1024 + 1];
    struct stat status;
    if (!nameToNarrow(name, narrow, sizeof narrow)) return false;
    if (fstatat(folderDescriptor(folder), narrow, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) return false;
    return unlinkat(folderDescriptor(folder), narrow, directory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

bool osDeleteFileAt(OsFolderHandle folder, const char16_t* name) { return removeAt(folder, name, false); }
bool osRemoveFolderAt(OsFolderHandle parent, const char16_t* name) { return removeAt(parent, name, true); }

// Its own path buffer: several checking threads open files at once. A
// symbolic link is not followed; a file with several names is refused.
// O_NONBLOCK: opening a FIFO for reading would wait for a writer, for good
// if none comes; it is opened at once, refused by its type, and the flag
// taken off again for the regular file that passed.
static OsFile openRegularForReading(int folder, const char* path, uint64_t* size) {
    int fd = openat(folder, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OS_INVALID_FILE;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return OS_INVALID_FILE;
    }
    *size = (uint64_t)status.st_size;
    return (OsFile)(intptr_t)fd;
}

OsFile osOpenFileForReading(const char16_t* path, uint64_t* size) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(path, narrow, sizeof narrow, true)) return OS_INVALID_FILE;
    return openRegularForReading(AT_FDCWD, narrow, size);
}

OsFile osOpenFileForReadingAt(OsFolderHandle folder, const char16_t* name, uint64_t* size) {
    char narrow[4 * 1024 + 1];
    if (!nameToNarrow(name, narrow, sizeof narrow)) return OS_INVALID_FILE;
    return openRegularForReading(folderDescriptor(folder), narrow, size);
}

int64_t osReadFile(OsFile file, void* data, uint32_t size) {
    for (;;) {
        ssize_t got = read((int)(intptr_t)file, data, size);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

bool osSeekFile(OsFile file, uint64_t offset) { return lseek((int)(intptr_t)file, (off_t)offset, SEEK_SET) >= 0; }

// Linux volumes have no short names.
uint32_t osShortPath(const char16_t*, char16_t*, uint32_t) { return 0; }

uint32_t osProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? (uint32_t)count : 1;
}

struct PosixThreadStart {
    void (*function)(void*);
    void* argument;
};

static void* runThread(void* start) {
    PosixThreadStart copy = *(PosixThreadStart*)start;
    free(start);
    copy.function(copy.argument);
    return nullptr;
}

OsThread osStartThread(void (*function)(void*), void* argument) {
    auto* start = (PosixThreadStart*)malloc(sizeof(PosixThreadStart));
    auto* thread = (pthread_t*)malloc(sizeof(pthread_t));
    if (start == nullptr || thread == nullptr) {
        free(start);
        free(thread);
        return nullptr;
    }
    *start = {function, argument};
    // musl gives a thread 128 KiB of stack unless told; the checks and the
    // writing keep paths of several KiB on theirs, as on Windows, whose
    // threads get 1 MiB.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    int failed = pthread_create(thread, &attributes, runThread, start);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        free(start);
        free(thread);
        return nullptr;
    }
    return thread;
}

void osJoinThread(OsThread thread) {
    pthread_join(*(pthread_t*)thread, nullptr);
    free(thread);
}

OsSemaphore osCreateSemaphore(uint32_t initial) {
    auto* semaphore = (sem_t*)malloc(sizeof(sem_t));
    if (semaphore != nullptr && sem_init(semaphore, 0, initial) != 0) {
        free(semaphore);
        return nullptr;
    }
    return semaphore;
}

void osSignalSemaphore(OsSemaphore semaphore) { sem_post((sem_t*)semaphore); }

void osWaitSemaphore(OsSemaphore semaphore) {
    while (sem_wait((sem_t*)semaphore) != 0 && errno == EINTR) {
    }
}

void osCloseSemaphore(OsSemaphore semaphore) {
    sem_destroy((sem_t*)semaphore);
    free(semaphore);
}

uint32_t osAtomicIncrement(uint32_t* value) { return __atomic_fetch_add(value, 1, __ATOMIC_SEQ_CST); }
uint32_t osAtomicLoad(const uint32_t* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }

// Versions side by side. Paths keep backslashes until toNarrow.

// Anything but a file or a folder counts as a link: never entered, never
// deleted.
static OsPathKind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return OS_PATH_FOLDER;
    return S_ISREG(mode) ? OS_PATH_FILE : OS_PATH_LINK;
}

bool osLastWriteTime(const char16_t* path, int64_t* lastWrite) {
    char narrow[4 * 4096 + 1];
    struct stat status;
    if (!toNarrow(path, narrow, sizeof narrow, true) || lstat(narrow, &status) != 0) return false;
    const int64_t unixEpochInTicks = 116444736000000000LL;
    *lastWrite = unixEpochInTicks + (int64_t)status.st_mtim.tv_sec * 10000000 + status.st_mtim.tv_nsec / 100;
    return true;
}

OsDirectoryListing osOpenDirectoryListing(const char16_t* directory) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(directory, narrow, sizeof narrow, true)) return nullptr;
    int fd = open(narrow, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) close(fd);
    return listing;
}

bool osNextDirectoryEntry(OsDirectoryListing handle, char16_t* name, uint32_t capacity, OsPathKind* kind) {
    DIR* listing = (DIR*)handle;
    while (struct dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (toWide(entry->d_name, name, capacity) >= capacity) continue;
        struct stat status;
        *kind = fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? kindOfMode(status.st_mode)
                                                                                        : OS_PATH_MISSING;
        return true;
    }
    return false;
}

void osCloseDirectoryListing(OsDirectoryListing listing) { closedir((DIR*)listing); }

// unlink and rmdir never follow a link; the check keeps a link, and what is
// not of the kind asked for, in place.
static bool removeNoFollow(const char16_t* path, bool directory) {
    char narrow[4 * 4096 + 1];
    struct stat status;
    if (!toNarrow(path, narrow, sizeof narrow, true)) return false;
    if (lstat(narrow, &status) != 0) return errno == ENOENT;
    if (directory) return S_ISDIR(status.st_mode) && rmdir(narrow) == 0;
    return S_ISREG(status.st_mode) && unlink(narrow) == 0;
}

bool osDeleteFileNoFollow(const char16_t* path) { return removeNoFollow(path, false); }
bool osRemoveEmptyDirectory(const char16_t* path) { return removeNoFollow(path, true); }

void osSleep(uint32_t milliseconds) { usleep(milliseconds * 1000); }

// flock: shared for the holders, exclusive for a removal; released with the
// descriptor, so by a killed process too. O_NOFOLLOW opens no link and
// O_NONBLOCK never waits on a FIFO's other end. What stands at the name and
// is no plain file of the user's own (a link, dangling or not, a FIFO,
// another user's file, which that user could lock) is unlinked, which never
// follows it, and a new file made in its place. Made 0600 (and an own file
// of looser mode, from an older launcher, made so): another user cannot
// open it, so cannot lock it.
static uint32_t lockMark(const char16_t* path, int operation, OsFile* mark) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(path, narrow, sizeof narrow, true)) return OS_LOCK_FAILED;
    const int flags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(narrow, flags, 0600);
    struct stat status;
    bool own = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
    bool replace = fd >= 0 ? !own : errno == ELOOP || errno == EACCES || errno == ENXIO;
    if (replace) {
        if (fd >= 0) close(fd);
        fd = lstat(narrow, &status) == 0 && !S_ISDIR(status.st_mode) && unlink(narrow) == 0
                 ? open(narrow, flags | O_EXCL, 0600)
                 : -1;
        own = fd >= 0;
    }
    if (!own) {
        if (fd >= 0) close(fd);
        return OS_LOCK_FAILED;
    }
    if ((status.st_mode & 077) != 0 && !replace) fchmod(fd, 0600);
    if (flock(fd, operation | LOCK_NB) != 0) {
        bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? OS_LOCK_BUSY : OS_LOCK_FAILED;
    }
    *mark = (OsFile)(intptr_t)fd;
    return OS_LOCK_HELD;
}

// A descriptor is inherited across exec unless marked close-on-exec.
uint32_t osLockFile(const char16_t* path, OsLockKind kind, bool inherited, OsFile* file) {
    uint32_t result = lockMark(path, kind == OS_LOCK_SHARED ? LOCK_SH : LOCK_EX, file);
    if (result == OS_LOCK_HELD && inherited) fcntl((int)(intptr_t)*file, F_SETFD, 0);
    return result;
}

// From the folder's handle, and only while the name is still the locked file.
bool osDeleteLockedFile(OsFile file, OsFolderHandle folder, const char16_t* name) {
    char narrow[4 * 1024 + 1];
    struct stat held, named;
    bool deleted = nameToNarrow(name, narrow, sizeof narrow) && fstat((int)(intptr_t)file, &held) == 0 &&
                   fstatat(folderDescriptor(folder), narrow, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
                   unlinkat(folderDescriptor(folder), narrow, 0) == 0;
    close((int)(intptr_t)file);
    return deleted;
}

// What a look through /proc compares: the folder as named and as the
// kernel resolves it (a folder reached through a link), with room for one
// link's target and one stretch of a memory map at a time.
struct UseSearch {
    char named[4 * 4096 + 2], resolved[PATH_MAX + 1];
    size_t namedLength, resolvedLength;
    char entry[32 + 2 * NAME_MAX], target[PATH_MAX + 1];
    char map[2 * PATH_MAX + 256];
};

// The folder itself or something below it, as named or as resolved. A file
// the kernel shows with " (deleted)" after it still begins with its folder.
static bool isAtOrBelow(const UseSearch* s, const char* path, size_t length) {
    for (auto [folder, folderLength] : {std::pair{(const char*)s->named, s->namedLength}, {s->resolved, s->resolvedLength}}) {
        if (folderLength > 0 && length >= folderLength && strncmp(path, folder, folderLength) == 0 &&
            (length == folderLength || path[folderLength] == '/')) {
            return true;
        }
    }
    return false;
}

// s->entry, a link of /proc/PID: the program, the current directory or an
// open file.
static bool linkLeadsBelow(UseSearch* s) {
    ssize_t length = readlink(s->entry, s->target, PATH_MAX);
    return length > 0 && isAtOrBelow(s, s->target, (size_t)length);
}

static bool openFileBelow(UseSearch* s, const char* pid) {
    snprintf(s->entry, sizeof s->entry, "/proc/%s/fd", pid);
    DIR* files = opendir(s->entry);
    if (files == nullptr) return false;
    bool found = false;
    while (struct dirent* file = found ? nullptr : readdir(files)) {
        if (file->d_name[0] == '.') continue;
        snprintf(s->entry, sizeof s->entry, "/proc/%s/fd/%s", pid, file->d_name);
        found = linkLeadsBelow(s);
    }
    closedir(files);
    return found;
}

// A line of /proc/PID/maps names what it maps after the inode column: a path
// (spaces and all) or a bracketed name.
static bool mapLineBelow(const UseSearch* s, const char* line) {
    const char* path = strchr(line, '/');
    return path != nullptr && isAtOrBelow(s, path, strlen(path));
}

// Read in stretches; a line longer than the buffer is judged by its start.
static bool mappedFileBelow(UseSearch* s, const char* pid) {
    snprintf(s->entry, sizeof s->entry, "/proc/%s/maps", pid);
    int fd = open(s->entry, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false, skipping = false;  // skipping: the rest of a line judged by its start
    size_t held = 0;
    while (!found) {
        ssize_t got = read(fd, s->map + held, sizeof s->map - 1 - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        held += (size_t)got;
        size_t start = 0;
        while (char* end = found ? nullptr : (char*)memchr(s->map + start, '\n', held - start)) {
            *end = 0;
            found = !skipping && mapLineBelow(s, s->map + start);
            skipping = false;
            start = (size_t)(end - s->map) + 1;
        }
        memmove(s->map, s->map + start, held - start);
        held -= start;
        if (!found && held == sizeof s->map - 1) {
            s->map[held] = 0;
            found = !skipping && mapLineBelow(s, s->map);
            skipping = true;
            held = 0;
        }
    }
    close(fd);
    return found;
}

// Every process but the caller's own whose /proc entries can be read (all of
// one's own user's; a process of another user, or one that made itself
// unreadable, is not seen): its program, its current directory, its open
// files and its mapped files. The caller's own files, such as a mark it
// holds, are its own business.
bool osProcessUsesBelow(const char16_t* folder, OsFile, bool (*keepLooking)(void*), void* context) {
    UseSearch search;
    UseSearch* s = &search;
    if (!toNarrow(folder, s->named, sizeof s->named - 1, true)) return true;
    s->namedLength = strlen(s->named);
    s->resolvedLength = realpath(s->named, s->resolved) != nullptr ? strlen(s->resolved) : 0;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return true;
    char own[24];
    snprintf(own, sizeof own, "%ld", (long)getpid());
    bool found = false;
    while (struct dirent* entry = found ? nullptr : readdir(processes)) {
        const char* pid = entry->d_name;
        if (pid[0] < '1' || pid[0] > '9' || strcmp(pid, own) == 0) continue;
        if (keepLooking != nullptr && !keepLooking(context)) {
            found = true;
            break;
        }
        for (const char* link : {"exe", "cwd"}) {
            snprintf(s->entry, sizeof s->entry, "/proc/%s/%s", pid, link);
            found = found || linkLeadsBelow(s);
        }
        found = found || openFileBelow(s, pid) || mappedFileBelow(s, pid);
    }
    closedir(processes);
    return found;
}

bool osTouchFile(const char16_t* path) {
    char narrow[4 * 4096 + 1];
    struct stat status;
    if (!toNarrow(path, narrow, sizeof narrow, true) || lstat(narrow, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    return utimensat(AT_FDCWD, narrow, nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opened without following a link, the check and the change made through the
// one descriptor: nothing swapped in between reaches another file. Nor
// waits: a FIFO is opened at once, and refused.
bool osMarkExecutable(const char16_t* path) {
    char narrow[4 * 4096 + 1];
    if (!toNarrow(path, narrow, sizeof narrow, true)) return false;
    int fd = open(narrow, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    bool marked = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
    mode_t wanted = status.st_mode | ((status.st_mode & 0444) >> 2);
    if (marked && (status.st_mode & 07777) != (wanted & 07777)) marked = fchmod(fd, wanted & 07777) == 0;
    close(fd);
    return marked;
}

void osShowSeparators(char* path) {
    for (; *path != 0; path++) {
        if (*path == '\\') *path = '/';
    }
}

// A Linux program's messages always have somewhere to go.
bool osMessagesLeadNowhere() { return false; }
void osShowMessageBox(const char16_t*, const char*) {}
uint32_t osAtomicDecrement(uint32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
uint64_t osAtomicAdd64(uint64_t* value, uint64_t amount) { return __atomic_add_fetch(value, amount, __ATOMIC_SEQ_CST); }
uint64_t osAtomicLoad64(const uint64_t* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
