// The Linux seam's process part: the executable's own image, the launcher's
// arguments, the child (started, waited for, signalled), the signals the
// launcher passes on, and the named locks and marks between launchers.
#include "os.h"

#include "posix_text.h"
#include "utf8.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The executable's own bytes: every carried item is a view of them, as a
// resource is a view of the Windows image. Each call maps them anew and the
// mapping stays for the process's life, so the seam keeps nothing; the
// caller keeps what it was given.
const uint8_t* osOwnImage(uint64_t* length) {
    *length = 0;
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const uint8_t* image = nullptr;
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_size > 0) {
        void* data = mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            image = (const uint8_t*)data;
            *length = (uint64_t)status.st_size;
        }
    }
    close(fd);
    return image;
}

// Arguments are bytes on Linux (posix_text.h): the child gets every
// argument exactly as the launcher did.
static size_t sequenceLength(const unsigned char* bytes, uint32_t* point) {
    unsigned char lead = bytes[0];
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length <= 1) {
        *point = lead;
        return length;
    }
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 0;
    *point = value;
    return length;
}

char16_t* posixToWide(const char* text) {
    size_t bytes = strlen(text);
    auto* wide = (char16_t*)malloc((2 * bytes + 1) * sizeof(char16_t));
    if (wide == nullptr) return nullptr;
    size_t length = 0;
    for (const unsigned char* at = (const unsigned char*)text; *at != 0;) {
        uint32_t point = 0;
        size_t used = sequenceLength(at, &point);
        if (used == 0 || *at == '\\') {
            wide[length++] = (char16_t)(0xDC00 + *at++);
            continue;
        }
        at += used;
        if (point >= 0x10000) {
            wide[length++] = (char16_t)(0xD800 + ((point - 0x10000) >> 10));
            wide[length++] = (char16_t)(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            wide[length++] = (char16_t)point;
        }
    }
    wide[length] = 0;
    return wide;
}

// The inverse of posixToWide, with the launcher's separators made "/".
char* posixToNarrow(const char16_t* text, size_t units) {
    auto* narrow = (char*)malloc(3 * units + 1);
    if (narrow == nullptr) return nullptr;
    size_t length = 0;
    for (size_t i = 0; i < units; i++) {
        uint32_t point = text[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (point >= 0xDC00 && point < 0xDD00) {
            narrow[length++] = (char)(point - 0xDC00);
            continue;
        } else if (point == u'\\') {
            point = u'/';
        } else if (point >= 0xD800 && point < 0xE000) {
            point = 0xFFFD;
        }
        if (point < 0x80) {
            narrow[length++] = (char)point;
        } else if (point < 0x800) {
            narrow[length++] = (char)(0xC0 | (point >> 6));
            narrow[length++] = (char)(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            narrow[length++] = (char)(0xE0 | (point >> 12));
            narrow[length++] = (char)(0x80 | ((point >> 6) & 0x3F));
            narrow[length++] = (char)(0x80 | (point & 0x3F));
        } else {
            narrow[length++] = (char)(0xF0 | (point >> 18));
            narrow[length++] = (char)(0x80 | ((point >> 12) & 0x3F));
            narrow[length++] = (char)(0x80 | ((point >> 6) & 0x3F));
            narrow[length++] = (char)(0x80 | (point & 0x3F));
        }
    }
    narrow[length] = 0;
    return narrow;
}

char16_t* osArgumentToWide(const char* argument) { return posixToWide(argument); }

static void freeArguments(char** argv) {
    for (char** argument = argv; argument != nullptr && *argument != nullptr; argument++) free(*argument);
    free(argv);
}

// The child runs in the launcher's process group, on its terminal, with its
// standard streams and its environment. It is killed if the launcher dies
// first (a launcher killed outright leaves no orphan behind).
struct PosixChild {
    pid_t pid;
    int status;
    bool ended;
};

static volatile sig_atomic_t childPid;     // read by the signal handler that passes signals on
static volatile sig_atomic_t childSignal;  // outlives the child's handle, closed before the launcher ends by it

// The arguments as bytes, each as the launcher got it (posix_text.h).
static char** narrowArguments(const char16_t* const* arguments, uint32_t count) {
    auto** argv = (char**)calloc((size_t)count + 1, sizeof(char*));
    for (uint32_t i = 0; argv != nullptr && i < count; i++) {
        size_t units = 0;
        while (arguments[i][units] != 0) units++;
        argv[i] = posixToNarrow(arguments[i], units);
        if (argv[i] == nullptr) return freeArguments(argv), nullptr;
    }
    return argv;
}

OsProcess osStartProcess(const char16_t* program, const char16_t* const* arguments, uint32_t count,
                         const OsStandardHandles*) {
    char** argv = narrowArguments(arguments, count);
    size_t units = 0;
    while (program[units] != 0) units++;
    char* path = posixToNarrow(program, units);
    auto* child = (PosixChild*)calloc(1, sizeof(PosixChild));
    int report[2] = {-1, -1};
    if (argv == nullptr || path == nullptr || child == nullptr || pipe2(report, O_CLOEXEC) != 0) {
        freeArguments(argv), free(path), free(child);
        errno = ENOMEM;
        return nullptr;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the launcher died before the line above
        execve(path, argv, environ);
        int failure = errno;
        ssize_t ignored = write(report[1], &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    int failure = pid < 0 ? errno : 0;
    close(report[1]);
    if (pid > 0) {
        // The report's end closes at the exec: nothing read means it ran.
        ssize_t got;
        do got = read(report[0], &failure, sizeof failure);
        while (got < 0 && errno == EINTR);
        if (got != (ssize_t)sizeof failure) failure = 0;
        else while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    close(report[0]);
    freeArguments(argv);
    free(path);
    if (failure != 0) {
        free(child);
        errno = failure;
        return nullptr;
    }
    child->pid = pid;
    childPid = pid;
    return child;
}

bool osWaitForProcess(OsProcess process, uint32_t milliseconds) {
    auto* child = (PosixChild*)process;
    for (uint32_t waited = 0; !child->ended; waited += 10) {
        pid_t got = waitpid(child->pid, &child->status, milliseconds == OS_WAIT_FOREVER ? 0 : WNOHANG);
        if (got == child->pid) {
            child->ended = true;
            childPid = 0;
            break;
        }
        if (got < 0 && errno != EINTR) return false;
        if (got == 0 && waited >= milliseconds) return false;
        if (got == 0) usleep(10000);
    }
    return true;
}

// A child that died by a signal ends with the shell's code for it, 128 + N;
// the launcher then ends by the same signal (osEndAsChildDid).
bool osGetProcessExitCode(OsProcess process, uint32_t* code) {
    auto* child = (PosixChild*)process;
    if (!child->ended) return false;
    if (WIFEXITED(child->status)) {
        *code = (uint32_t)WEXITSTATUS(child->status);
        return true;
    }
    if (!WIFSIGNALED(child->status)) return false;
    childSignal = WTERMSIG(child->status);
    *code = 128 + (uint32_t)WTERMSIG(child->status);
    return true;
}

void osTerminateProcess(OsProcess process, uint32_t) { kill(((PosixChild*)process)->pid, SIGKILL); }
void osCloseProcess(OsProcess process) { free(process); }

void osEndAsChildDid(int32_t code) {
    int signal = childSignal;
    if (signal == 0) return;
    fflush(nullptr);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the child's core, if any, is the one that counts
    struct sigaction reset;
    memset(&reset, 0, sizeof reset);
    reset.sa_handler = SIG_DFL;
    sigaction(signal, &reset, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    (void)code;  // a signal that does not end a process (none the child died of) falls through
}

// The standard streams are inherited as they are.
void osGetStandardHandles(OsStandardHandles* handles) { *handles = {nullptr, nullptr, nullptr}; }

// One thread starts and reaps the child; the signal handler reads its pid
// from an atomic value, so no lock is needed.
void osLockChild() {}
void osUnlockChild() {}

// A signal sent to the launcher by another process (kill, a service manager,
// a shell passing on a hang-up) is passed on to the child, which decides what
// it means; the launcher goes on waiting and ends as the child does. One the
// kernel sends for the terminal (Ctrl+C, Ctrl+\, a hang-up) reached the
// whole foreground process group, the child included, and is not sent twice. Before the child runs, and
// once it has ended (reaped or not: a zombie takes no signal), the signal
// ends the launcher as it would without a handler, whatever call it waits in.
// A child that ended while the signal came (one sent to the whole group,
// which the child handled and exited on) counts as running: the launcher
// then ends as the child did. SIGCHLD is caught, not left ignored, so that
// it stays pending until delivered: found pending, the end is that recent.
static bool childEndedBefore(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    bool ended = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    sigset_t pending;
    return ended && sigpending(&pending) == 0 && !sigismember(&pending, SIGCHLD);
}

static void noteChildEnd(int) {}

static void passOn(int signal, siginfo_t* info, void*) {
    pid_t pid = childPid;
    if (pid == 0 || childEndedBefore(pid)) {
        struct sigaction reset;
        memset(&reset, 0, sizeof reset);
        reset.sa_handler = SIG_DFL;
        sigaction(signal, &reset, nullptr);
        raise(signal);
        return;
    }
    bool fromKernel = info != nullptr && info->si_code == SI_KERNEL;
    if (!fromKernel) kill(pid, signal);
}

bool osInstallConsoleHandler(bool (*)(OsEvent)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = passOn;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGCHLD);  // held pending while the handler looks at it
    static const int passedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
    for (int signal : passedOn) {
        if (sigaction(signal, &action, nullptr) != 0) return false;
    }
    struct sigaction childEnd;
    memset(&childEnd, 0, sizeof childEnd);
    childEnd.sa_handler = noteChildEnd;
    childEnd.sa_flags = SA_RESTART;
    sigemptyset(&childEnd.sa_mask);
    return sigaction(SIGCHLD, &childEnd, nullptr) == 0;
}

// Named locks and marks: files in a folder of the user's own, locked with
// flock, which the kernel releases with the last descriptor, so a killed
// holder leaves nothing held. The folder is SPACE in $XDG_RUNTIME_DIR where
// the session has one; else /tmp/SPACE-UID; else, when neither can be used
// (XDG_RUNTIME_DIR is no folder, or another user made the one in /tmp
// first), SPACE-locks in the user's cache folder. Each is made 0700 and
// used only when it is a real folder of this user's that no one else may
// write in, checked on its handle and never reached through a link at its
// own name.
static int openLockFolder(const char* path) {
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (folder < 0) return -1;
    if (fstat(folder, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 022) == 0) return folder;
    close(folder);
    errno = EACCES;
    return -1;
}

static int lockFolder(const char* space) {
    char path[PATH_MAX];
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && snprintf(path, sizeof path, "%s/%s", runtime, space) < PATH_MAX) {
        int folder = openLockFolder(path);
        if (folder >= 0) return folder;
    }
    snprintf(path, sizeof path, "/tmp/%s-%u", space, (unsigned)geteuid());
    int folder = openLockFolder(path);
    if (folder >= 0) return folder;
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    int length;
    if (cache != nullptr && cache[0] == '/') {
        length = snprintf(path, sizeof path, "%s", cache);
    } else if (home != nullptr && home[0] == '/') {
        length = snprintf(path, sizeof path, "%s/.cache", home);
    } else {
        return -1;
    }
    if (length >= PATH_MAX - (int)strlen(space) - 8) return errno = ENAMETOOLONG, -1;
    mkdir(path, 0700);  // a cache folder not made yet
    snprintf(path + length, sizeof path - (size_t)length, "/%s-locks", space);
    return openLockFolder(path);
}

// A held lock or mark: its file, the folder it is in and its name there, so
// that the last holder can delete it.
struct NamedFile {
    int fd;
    int folder;
    char name[256];
};

static void closeNamed(NamedFile* named) {
    int error = errno;
    if (named->fd >= 0) close(named->fd);
    if (named->folder >= 0) close(named->folder);
    free(named);
    errno = error;
}

// The file at the name, locked as asked. A holder that is done deletes the
// file while it holds it alone, so a taker that waited may hold a file that
// no longer has the name: it checks, once it holds it, that the file at the
// name is still the one it locked, and starts again when it is not.
static NamedFile* holdNamed(const char* space, const char16_t* name, int operation, bool create) {
    auto* named = (NamedFile*)malloc(sizeof(NamedFile));
    if (named == nullptr) return nullptr;
    named->fd = -1;
    named->folder = lockFolder(space);
    if (named->folder < 0 || !wideToUtf8(name, named->name, sizeof named->name)) return closeNamed(named), nullptr;
    for (;;) {
        int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
        named->fd = openat(named->folder, named->name, flags, 0600);
        if (named->fd < 0) return closeNamed(named), nullptr;
        int result;
        do result = flock(named->fd, operation);
        while (result != 0 && errno == EINTR);
        if (result != 0) return closeNamed(named), nullptr;
        struct stat locked, current;
        if (fstat(named->fd, &locked) == 0 && fstatat(named->folder, named->name, &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == current.st_dev && locked.st_ino == current.st_ino) {
            return named;
        }
        close(named->fd);
    }
}

// Deleted only when no one else holds it (an exclusive try succeeds): one
// that waits for it finds the name gone and makes it anew.
static void releaseNamed(NamedFile* named) {
    if (named == nullptr) return;
    if (flock(named->fd, LOCK_EX | LOCK_NB) == 0) unlinkat(named->folder, named->name, 0);
    closeNamed(named);
}

OsNamedLock osLockNamed(const char* space, const char16_t* name, bool wait) {
    return holdNamed(space, name, LOCK_EX | (wait ? 0 : LOCK_NB), true);
}

void osUnlockNamed(OsNamedLock lock) { releaseNamed((NamedFile*)lock); }

OsNamedMark osRaiseNamedMark(const char* space, const char16_t* name) {
    return holdNamed(space, name, LOCK_SH, true);
}

void osLowerNamedMark(OsNamedMark mark) { releaseNamed((NamedFile*)mark); }

// Raised while any process holds it shared: an exclusive try fails. A file
// no one holds is one a killed holder left: it goes.
bool osNamedMarkExists(const char* space, const char16_t* name) {
    NamedFile* named = holdNamed(space, name, LOCK_EX | LOCK_NB, false);
    if (named == nullptr) return errno == EWOULDBLOCK;
    releaseNamed(named);
    return false;
}
