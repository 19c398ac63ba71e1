// The operating-system seam: every call into the platform goes through the
// functions declared here, implemented once per OS (os_win32.cpp for the
// Windows launcher; os_posix.cpp and os_posix_process.cpp for the Linux
// launcher and the native build that unit tests and fuzzes the portable
// code; the unit tests and the fuzzer also run on a fake of it,
// tests/fake_os). Strings are NUL-terminated UTF-16 in char16_t. The seam knows no
// product and no format: os/ includes nothing but its own headers and the
// system's; names, folders and rules come from its callers, and what it
// must call back (a console event) it is handed as a function. What the
// systems tell apart by their own numbers (errors, console events) reaches
// the callers as the named values below, each seam mapping its own. The
// seam keeps no state but what a signal or console handler must reach (and
// the signal the Linux child died of, which outlives the child's handle),
// and no scratch buffers: each call's buffers are on its stack (a thread
// of osStartThread's has 1 MiB; the launchers' main threads more).
#pragma once
#include <cstddef>
#include <cstdint>

typedef void* OsFile;        // an open file, or OS_INVALID_FILE
typedef void* OsProcess;     // a started child process
#define OS_INVALID_FILE ((OsFile)(intptr_t)-1)

// Why a call failed, as the callers decide on it: each seam maps its own
// codes (Windows' error codes, errno) to these. A message words an error
// with the system's own code and text instead (osLastError,
// osSystemErrorText): that code is the system's per-thread last error,
// which each call below that fails leaves as the system set it, so the
// seam keeps nothing for it and the messages read as they always did on
// each system (the enum alone could not give back "[Error 112] There is
// not enough space on the disk." on Windows and "[Error 28] No space left
// on device" on Linux).
enum OsError : uint32_t {
    OS_ERROR_NONE = 0,
    OS_ERROR_PATH_NOT_FOUND,    // nothing stands at the path, or at a folder on the way
    OS_ERROR_ACCESS_DENIED,     // refused; or a link, or no folder, where a folder is wanted
    OS_ERROR_EXISTS,            // something stands at the name already
    OS_ERROR_DISK_FULL,
    OS_ERROR_IO,                // the device failed to read or write
    OS_ERROR_SHARING_VIOLATION, // another process holds it open
    OS_ERROR_OTHER,
};

// Console events (Windows) by name: the launcher decides on these, the
// Windows seam maps the system's CTRL_* codes to them.
enum OsEvent : uint32_t {
    OS_EVENT_INTERRUPT,  // Ctrl+C
    OS_EVENT_BREAK,      // Ctrl+Break
    OS_EVENT_CLOSE,      // the console window is closed
    OS_EVENT_LOGOFF,
    OS_EVENT_SHUTDOWN,
    OS_EVENT_OTHER,      // any other code the system may send
};

// What stands at a path, read from the path's own entry: a link, junction or
// other reparse point is OS_PATH_LINK (its target is never looked at).
enum OsPathKind { OS_PATH_MISSING, OS_PATH_FILE, OS_PATH_FOLDER, OS_PATH_LINK };

enum OsFolder { OS_FOLDER_PROFILE, OS_FOLDER_LOCAL_APP_DATA, OS_FOLDER_TEMP };

// A file mapped read-only: the view and the file's whole size. An empty file
// has no view (data is null, size 0) but still counts as present.
struct OsFileView {
    const uint8_t* data;
    uint64_t size;
    void* file;
    void* mapping;
};

// The three standard handles handed to the child.
struct OsStandardHandles {
    void* input;
    void* output;
    void* error;
};

// Process and runtime.
void osRemoveCurrentDirectoryFromDllSearchPath();
uint32_t osCurrentProcessId();
int64_t osSystemTimeAsFileTime();        // 100 ns ticks since 1601-01-01 UTC
bool osIsWideDigit(char16_t unit);       // the C runtime's wide digit class
[[noreturn]] void osAbort();             // abnormal termination, no message
[[noreturn]] void osExit(int code);      // the runtime's exit: buffered output is flushed
const char* osSystemErrorText(int32_t code);  // English text, or null
uint32_t osLastError();

// Environment.
uint32_t osGetEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size);
bool osSetEnvironmentVariable(const char16_t* name, const char16_t* value);  // null value: removes it

// Folders and the launcher's own path.
uint32_t osGetTempPath(char16_t* buffer, uint32_t size);
uint32_t osGetModuleFileName(char16_t* buffer, uint32_t size);
int32_t osGetFolderPath(OsFolder folder, char16_t* buffer);  // buffer: >= 260 units; 0 on success
// The environment variable a folder's value is read from ("HOME", "TMPDIR",
// "LOCALAPPDATA"), so that a message can name it when the value is missing
// or no absolute path.
const char* osFolderVariable(OsFolder folder);

// The launcher's own image as the system mapped it, for a reader of what it
// carries: on Windows the loaded module, SizeOfImage bytes from its base; on
// Linux the executable file's bytes. Null when it cannot be had.
const uint8_t* osOwnImage(uint64_t* length);

// Files and directories. Nothing here writes through what stands at a name:
// a new file is created only where nothing is, and a name is replaced by
// renaming a complete file over it.
OsFile osCreateNewFile(const char16_t* path, OsError* error);  // OS_ERROR_EXISTS when anything is there
bool osWriteFile(OsFile file, const void* data, uint32_t size);
void osCloseFile(OsFile file);
bool osReplaceFile(const char16_t* from, const char16_t* to);  // a file, a link or nothing at `to`; not a folder
OsPathKind osPathKind(const char16_t* path);
bool osMapFileForReading(const char16_t* path, OsFileView* view);
void osUnmapFile(OsFileView* view);
OsError osCreateDirectory(const char16_t* path);  // OS_ERROR_NONE when created
// Opens an existing regular file of its own for sequential reading and gives
// its whole size; OS_INVALID_FILE when it is missing, a folder, unreadable,
// a link or other reparse point (never followed), a FIFO, device, pipe or
// socket (judged on the handle, opened without waiting for a writer), or a
// file with more than one name (a hard link: another name could change it).
// Safe to call from several threads at once, as are osReadFile and
// osCloseFile. osMapFileForReading takes the same files only.
OsFile osOpenFileForReading(const char16_t* path, uint64_t* size);
// Up to size bytes; the count read (0 at the end of the file), or -1.
int64_t osReadFile(OsFile file, void* data, uint32_t size);
// Moves where the next read starts, counted from the file's beginning.
bool osSeekFile(OsFile file, uint64_t offset);

// Folders by handle, so that what is made, renamed or deleted below a folder
// is reached from that folder's handle one name at a time and never through
// a link: nothing swapped in between a check and a write can redirect it.
// A name here is one component: no separator, no "." or "..". The calls
// give OS_ERROR_PATH_NOT_FOUND when nothing stands at a folder's name,
// OS_ERROR_ACCESS_DENIED when a link, a junction or
// another reparse point, or a file, stands where a folder is wanted.
typedef void* OsFolderHandle;
#define OS_NO_FOLDER ((OsFolderHandle) nullptr)
// The folder at path, through whatever links lead to it; null when missing.
OsFolderHandle osOpenFolder(const char16_t* path, OsError* error);
// A folder inside another, never through a link.
OsFolderHandle osOpenFolderAt(OsFolderHandle parent, const char16_t* name, OsError* error);
void osCloseFolder(OsFolderHandle folder);
// Who may change what stands in a folder, read from its open handle.
// OS_FOLDER_OWN: the user owns it and no one else may write in it.
// OS_FOLDER_SYSTEMS: the system owns it (root; SYSTEM, the administrators or
// the installer), and anyone else who may add to it cannot rename or delete
// what others made there (a sticky folder: the shared temporary folder).
// OS_FOLDER_OTHERS: anything else, or when it cannot be told.
enum OsFolderOwner { OS_FOLDER_OWN, OS_FOLDER_SYSTEMS, OS_FOLDER_OTHERS };
OsFolderOwner osFolderOwner(OsFolderHandle folder);
// OS_ERROR_NONE when made; OS_ERROR_EXISTS when anything stands there.
OsError osCreateFolderAt(OsFolderHandle parent, const char16_t* name);
// A new file where nothing stands (OS_ERROR_EXISTS otherwise, a link
// included), open for writing.
OsFile osCreateNewFileAt(OsFolderHandle folder, const char16_t* name, OsError* error);
// Renames a file over a name: a file, a link or nothing at `to`, not a folder.
bool osReplaceFileAt(OsFolderHandle fromFolder, const char16_t* from, OsFolderHandle toFolder, const char16_t* to);
// Deletes a regular file of that folder, never a link or what it leads to;
// true when the name is gone, also when it was missing.
bool osDeleteFileAt(OsFolderHandle folder, const char16_t* name);
// As osOpenFileForReading, for a file of that folder.
OsFile osOpenFileForReadingAt(OsFolderHandle folder, const char16_t* name, uint64_t* size);
// Removes an empty folder that is no link; true when it is gone.
bool osRemoveFolderAt(OsFolderHandle parent, const char16_t* name);
// What the system says of a folder's entry without opening it: enough to
// tell that a file is the one seen before and has not been changed since.
// The change time (Linux st_ctime, Windows ChangeTime) moves with every
// write, rename, link or attribute change made through the file system,
// also when the last-write time is set back, and no ordinary program can set
// it. Times in 100 ns ticks since 1601.
struct OsEntryState {
    uint64_t size;
    int64_t lastWrite;
    int64_t changed;
    uint64_t identity;  // Linux: the inode; Windows: the file id
    uint64_t volume;    // Linux: the device; Windows: the volume serial
    // A regular file of its own: no folder, link or other reparse point,
    // FIFO or device; on Linux also one name only (on Windows a new name
    // moves the change time).
    bool plainFile;
};
// Calls each(context, name, state) for every entry of the folder ("." and
// ".." left out), without opening any of them: Linux reads the folder and
// asks fstatat (no link followed) of each name, Windows takes the whole
// folder in one directory listing and the volume once from the folder's
// handle. False when the folder cannot be listed (entries already given
// stand).
typedef void (*OsEntryStateCallback)(void* context, const char16_t* name, const OsEntryState* state);
bool osListFolderStates(OsFolderHandle folder, OsEntryStateCallback each, void* context);

// Threads, for the checks and the decoding that run beside the main thread.
typedef void* OsThread;
typedef void* OsSemaphore;
uint32_t osProcessorCount();                                   // at least 1
OsThread osStartThread(void (*function)(void*), void* argument);  // null on failure
void osJoinThread(OsThread thread);                            // waits for it, then releases it
OsSemaphore osCreateSemaphore(uint32_t initial);               // null on failure
void osSignalSemaphore(OsSemaphore semaphore);
void osWaitSemaphore(OsSemaphore semaphore);
void osCloseSemaphore(OsSemaphore semaphore);
uint32_t osAtomicIncrement(uint32_t* value);                   // returns the value before
uint32_t osAtomicLoad(const uint32_t* value);
uint32_t osAtomicDecrement(uint32_t* value);                   // returns the value after
uint64_t osAtomicAdd64(uint64_t* value, uint64_t amount);      // returns the value after
uint64_t osAtomicLoad64(const uint64_t* value);

// Named objects that other processes of the user's session see: a lock
// (held by one process at a time; one whose holder was killed is taken over)
// and a mark (exists while any process holds it raised). The callers choose
// the names, and the space that keeps them apart from other programs'
// (plain ASCII letters: a folder of its own where the system has no
// namespace for them; Windows' session namespace needs none, so the names
// there must be the product's own). osLockNamed waits for the lock with
// `wait`, else gives null when another holds it; null too when it cannot be
// made (osLastError tells why). Where the objects are files, the folder is
// the user's own (another user's folder at its name is passed over for the
// next place), and a lock's file goes with its last holder.
typedef void* OsNamedLock;
typedef void* OsNamedMark;
OsNamedLock osLockNamed(const char* space, const char16_t* name, bool wait);
void osUnlockNamed(OsNamedLock lock);  // null: nothing to unlock
OsNamedMark osRaiseNamedMark(const char* space, const char16_t* name);
void osLowerNamedMark(OsNamedMark mark);
bool osNamedMarkExists(const char* space, const char16_t* name);

// The short (8.3) form of an existing path, where its volume has one, into
// size units: its length, or 0 when there is none or it does not fit.
uint32_t osShortPath(const char16_t* path, char16_t* buffer, uint32_t size);

// Console events, signals and the child process.
// Windows: routes console events to handler, by name, on a thread of the
// system's; its answer says whether the event was handled. Linux: the
// handler is not called; a signal another process sends the launcher is
// passed on to the child from the seam's own signal handler, since only
// that handler runs at the moment the signal comes and only the few calls
// a signal handler may make can act then (the child decides what the
// signal means, and the launcher ends as the child does).
bool osInstallConsoleHandler(bool (*handler)(OsEvent event));
// Windows only: the event a console control code (CTRL_C_EVENT and the
// rest) is; any other code is OS_EVENT_OTHER.
OsEvent osConsoleEventOf(uint32_t code);
void osLockChild();
void osUnlockChild();
// Windows only (its entry point calls it): the launcher's own command line
// split into its arguments once, by the system's rules; null when it cannot
// be (osLastError tells why).
char16_t** osSplitCommandLine(int* count);
void osGetStandardHandles(OsStandardHandles* handles);
// Starts program with the argument vector (count arguments, the program's
// own name first). Windows quotes them into one command line
// (osQuoteCommandLine), which must fit OS_COMMAND_LINE_CAPACITY units with its
// terminator; Linux passes them as they are. Null when it cannot start
// (osLastError tells why).
constexpr uint32_t OS_COMMAND_LINE_CAPACITY = 32768;  // 32,767 units of text and the terminator
OsProcess osStartProcess(const char16_t* program, const char16_t* const* arguments, uint32_t count,
                         const OsStandardHandles* handles);
// The Windows command line of an argument vector: each argument quoted so
// that the system's splitting gives it back unchanged, one space between
// them, written into capacity units (line may be null with capacity 0).
// Gives the units the whole line takes, its terminator left out, also when
// it does not fit (line then holds its terminated beginning). Pure: the
// Linux launcher measures its arguments by the same rule, so both systems
// refuse the same arguments. In os/command_line_quoting.cpp.
size_t osQuoteCommandLine(const char16_t* const* arguments, uint32_t count, char16_t* line, size_t capacity);
#define OS_WAIT_FOREVER 0xFFFFFFFFu
bool osWaitForProcess(OsProcess process, uint32_t milliseconds);  // true once it ended
bool osGetProcessExitCode(OsProcess process, uint32_t* code);
void osTerminateProcess(OsProcess process, uint32_t code);
void osCloseProcess(OsProcess process);

// What the versions side by side need: listing, deleting, file locks and
// the running programs. None of these follows a link: a symbolic link, a
// junction or any other reparse point is reported or refused as itself.
// The last-write time of what stands at path (a link's own), in 100 ns
// ticks since 1601; false when nothing is there.
bool osLastWriteTime(const char16_t* path, int64_t* lastWrite);
// A directory's names one at a time, "." and ".." left out, each with its
// kind as osPathKind tells it; names that do not fit capacity units are
// skipped.
typedef void* OsDirectoryListing;
OsDirectoryListing osOpenDirectoryListing(const char16_t* directory);  // null when it cannot be listed
bool osNextDirectoryEntry(OsDirectoryListing listing, char16_t* name, uint32_t capacity, OsPathKind* kind);
void osCloseDirectoryListing(OsDirectoryListing listing);
// Deletes a regular file (never a link or what it leads to); true when the
// name is gone, also when it was missing. A file another process holds open
// without delete sharing stays. What it deletes is checked through the handle
// it deletes it with.
bool osDeleteFileNoFollow(const char16_t* path);
// Removes a directory that is empty and no link; true when it is gone.
bool osRemoveEmptyDirectory(const char16_t* path);
void osSleep(uint32_t milliseconds);
// A file used as a lock between processes: held shared beside other shared
// holders, or exclusive, alone. The handle goes with the process however it
// ends, so a lock is never left behind by a killed process; `inherited`
// lets a child started later hold it too. The file is opened only where it
// is a plain file of its own and made where nothing stands: never through a
// link, and nothing is ever made where a link leads; a link or other
// reparse point standing there is replaced by a new empty file, and so is
// anything else that is not a plain file of the user's own (a FIFO, which
// is never waited on, or another user's file, which they could lock). The
// file is readable and writable by its owner alone, so no other user can
// open it to lock it.
// OS_LOCK_BUSY: held the other way by someone else.
enum OsLockResult : uint32_t { OS_LOCK_HELD, OS_LOCK_BUSY, OS_LOCK_FAILED };
enum OsLockKind : uint32_t { OS_LOCK_SHARED, OS_LOCK_EXCLUSIVE };
uint32_t osLockFile(const char16_t* path, OsLockKind kind, bool inherited, OsFile* file);
// Deletes a file held exclusive (name names it in folder, and is deleted
// only while it is that file), then closes it.
bool osDeleteLockedFile(OsFile file, OsFolderHandle folder, const char16_t* name);
// True when another process uses something at or below folder: runs a
// program from it, holds one of its files open or mapped (a loaded library),
// or has its current directory there; whether or not it holds an inherited
// lock of the caller's. `own` is a file below folder that the caller holds
// itself, which does not count (OS_INVALID_FILE for none). A process the
// caller may not query is not seen; true when the processes cannot be
// looked at at all. The look takes a while on a large folder: between two
// processes or files it asks keepLooking (when given) and, told to stop,
// gives true, as for a folder in use.
bool osProcessUsesBelow(const char16_t* folder, OsFile own, bool (*keepLooking)(void*), void* context);
// Sets a plain file's last-write time to now, through no link.
bool osTouchFile(const char16_t* path);
// Gives a plain file of its own (no link, one name) the executable bits
// where its read bits are set; true when it has them. Always false where
// the system has no such bits (Windows).
bool osMarkExecutable(const char16_t* path);

// Messages a windowed user sees. True for a windowed (GUI) program whose
// standard output and standard error both lead to no file, pipe or console,
// as for one started from Explorer or a shortcut; a console program always
// has somewhere to write.
bool osMessagesLeadNowhere();
// A modal error box with the UTF-8 text; returns when the user closes it.
void osShowMessageBox(const char16_t* title, const char* text);

// A path the launcher shows, in UTF-8, with the system's own separators:
// its backslashes become "/" on Linux; nothing changes on Windows.
void osShowSeparators(char* path);

// Linux only (the Linux entry point calls them).
// An argument's bytes as UTF-16, malloc'd: valid UTF-8 converted, any other
// byte kept as a lone low surrogate that the child's argument turns back
// into the same byte.
char16_t* osArgumentToWide(const char* argument);
// When the child died by a signal, ends the launcher by the same signal, its
// handler reset, so that the caller sees what it would have seen of the
// program run directly; returns otherwise.
void osEndAsChildDid(int32_t code);
