// The operating-system seam on Windows: the only file of the launcher that
// calls the Win32 API.
#include "os.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <shellapi.h>
#include <winternl.h>
#include <tlhelp32.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

static const wchar_t* wide(const char16_t* text) { return (const wchar_t*)text; }
static wchar_t* wide(char16_t* text) { return (wchar_t*)text; }

static bool isMissingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The seam's error for a Windows code. The code itself stays the thread's
// last error, for the message that words it.
static OsError osErrorOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return OS_ERROR_NONE;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return OS_ERROR_PATH_NOT_FOUND;
        case ERROR_ACCESS_DENIED:
        case ERROR_DIRECTORY:
        case ERROR_CANT_ACCESS_FILE: return OS_ERROR_ACCESS_DENIED;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return OS_ERROR_EXISTS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return OS_ERROR_DISK_FULL;
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT: return OS_ERROR_IO;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return OS_ERROR_SHARING_VIOLATION;
        default: return OS_ERROR_OTHER;
    }
}

// Where an open file or folder lies, as the system resolved it (a link it
// followed shows as its target): the volume and the path on it. The
// final-path call tells the same, but fails under Wine for paths over 260
// units.
struct Placement {
    DWORD attributes;
    DWORD volume;
    DWORD units;
    wchar_t path[4096 + 8];
};

static bool placementOf(HANDLE handle, Placement* place) {
    BY_HANDLE_FILE_INFORMATION info;
    alignas(FILE_NAME_INFO) unsigned char bytes[sizeof(FILE_NAME_INFO) + 4096 * sizeof(wchar_t)];
    auto* name = (FILE_NAME_INFO*)bytes;
    if (!GetFileInformationByHandle(handle, &info) || !GetFileInformationByHandleEx(handle, FileNameInfo, name, sizeof bytes)) {
        return false;
    }
    DWORD units = name->FileNameLength / sizeof(wchar_t);
    if (units >= 4096) return false;
    place->attributes = info.dwFileAttributes;
    place->volume = info.dwVolumeSerialNumber;
    place->units = units;
    wmemcpy(place->path, name->FileName, units);
    place->path[units] = 0;
    return true;
}

// `opened` is the entry `name` of the folder placed at `folder` (case ignored).
static bool isPlacedAt(const Placement* opened, const Placement* folder, const wchar_t* name) {
    size_t nameUnits = wcslen(name), prefix = folder->units;
    if (prefix > 0 && folder->path[prefix - 1] == L'\\') prefix--;  // a volume's root
    return opened->volume == folder->volume && nameUnits > 0 && opened->units == prefix + 1 + nameUnits &&
           CompareStringOrdinal(opened->path, (int)prefix, folder->path, (int)prefix, TRUE) == CSTR_EQUAL &&
           opened->path[prefix] == L'\\' &&
           CompareStringOrdinal(opened->path + prefix + 1, (int)nameUnits, name, (int)nameUnits, TRUE) == CSTR_EQUAL;
}

void osRemoveCurrentDirectoryFromDllSearchPath() { SetDllDirectoryW(L""); }

uint32_t osCurrentProcessId() { return GetCurrentProcessId(); }

int64_t osSystemTimeAsFileTime() {
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    return (int64_t)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

bool osIsWideDigit(char16_t unit) { return iswctype((wint_t)unit, _DIGIT) != 0; }

// The runtime's abort() first shows "abnormal program termination", in a
// message box for a program without a console. Raising the signal with its
// default action ends the process with the same status and without a message.
// The runtime fully buffers a standard stream that is a file or a pipe, so
// the streams are flushed first: a message written just before stays.
void osAbort() {
    fflush(nullptr);
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(3);
}

void osExit(int code) { exit(code); }

// Named objects live in the session's own namespace. A lock is a mutex: one
// whose holder was killed is abandoned, and the next waiter owns it (and
// repairs whatever the killed one left half-written). A mark is an event
// that exists while any handle to it is open.
static bool sessionName(const char16_t* name, wchar_t* out, size_t capacity) {
    const wchar_t prefix[] = L"Local\\";
    size_t length = wcslen(wide(name)), prefixUnits = wcslen(prefix);
    if (prefixUnits + length + 1 > capacity) return false;
    wcscpy(out, prefix);
    wcscpy(out + prefixUnits, wide(name));
    return true;
}

OsNamedLock osLockNamed(const char*, const char16_t* name, bool wait) {
    wchar_t full[128];
    if (!sessionName(name, full, 128)) return nullptr;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, full);
    if (mutex == nullptr) return nullptr;
    DWORD waited = WaitForSingleObject(mutex, wait ? INFINITE : 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
    CloseHandle(mutex);
    return nullptr;
}

void osUnlockNamed(OsNamedLock lock) {
    if (lock == nullptr) return;
    ReleaseMutex((HANDLE)lock);
    CloseHandle((HANDLE)lock);
}

OsNamedMark osRaiseNamedMark(const char*, const char16_t* name) {
    wchar_t full[128];
    return sessionName(name, full, 128) ? CreateEventW(nullptr, TRUE, FALSE, full) : nullptr;
}

void osLowerNamedMark(OsNamedMark mark) {
    if (mark != nullptr) CloseHandle((HANDLE)mark);
}

bool osNamedMarkExists(const char*, const char16_t* name) {
    wchar_t full[128];
    if (!sessionName(name, full, 128)) return false;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, full);
    if (event == nullptr) return false;
    CloseHandle(event);
    return true;
}

const char* osSystemErrorText(int32_t code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, (DWORD)code, 1033, (char*)&text, 0, nullptr);
    return length == 0 ? nullptr : text;  // never released: the process ends right after
}

uint32_t osLastError() { return GetLastError(); }

uint32_t osGetEnvironmentVariable(const char16_t* name, char16_t* buffer, uint32_t size) {
    return GetEnvironmentVariableW(wide(name), wide(buffer), size);
}

bool osSetEnvironmentVariable(const char16_t* name, const char16_t* value) {
    return SetEnvironmentVariableW(wide(name), wide(value)) != 0;
}

uint32_t osGetTempPath(char16_t* buffer, uint32_t size) { return GetTempPathW(size, wide(buffer)); }

uint32_t osGetModuleFileName(char16_t* buffer, uint32_t size) {
    return GetModuleFileNameW(nullptr, wide(buffer), size);
}

int32_t osGetFolderPath(OsFolder folder, char16_t* buffer) {
    int csidl = folder == OS_FOLDER_PROFILE ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA;
    return SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, wide(buffer));
}

// The variables the system's own lookups above start from.
const char* osFolderVariable(OsFolder folder) {
    return folder == OS_FOLDER_TEMP ? "TMP" : folder == OS_FOLDER_PROFILE ? "USERPROFILE" : "LOCALAPPDATA";
}

// The loader has checked the headers it mapped the image by; the resources
// in it are read, and bounded, by the caller.
const uint8_t* osOwnImage(uint64_t* length) {
    const uint8_t* base = (const uint8_t*)GetModuleHandleW(nullptr);
    const IMAGE_NT_HEADERS* headers = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    *length = headers->OptionalHeader.SizeOfImage;
    return base;
}

// CREATE_NEW never opens what is there: not a file with other names, and not
// a link, which under Wine looks like a plain file and would be written
// through. Nothing to truncate either.
OsFile osCreateNewFile(const char16_t* path, OsError* error) {
    HANDLE file = CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) return (OsFile)file;
    *error = osErrorOf(GetLastError());
    return OS_INVALID_FILE;
}

bool osWriteFile(OsFile file, const void* data, uint32_t size) {
    DWORD written = 0;
    return WriteFile((HANDLE)file, data, size, &written, nullptr) != 0;
}

void osCloseFile(OsFile file) { CloseHandle((HANDLE)file); }

// A rename replaces the name itself: a link there is replaced, its target
// left alone (DeleteFileW, by contrast, deletes a link's target under Wine).
bool osReplaceFile(const char16_t* from, const char16_t* to) {
    return MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING) != 0;
}

// GetFileAttributesW reads the entry itself: a link or junction shows its
// own reparse-point attribute.
OsPathKind osPathKind(const char16_t* path) {
    DWORD attributes = GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return OS_PATH_MISSING;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return OS_PATH_LINK;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? OS_PATH_FOLDER : OS_PATH_FILE;
}

// An opened file that is a regular file of its own on a disk: no device or
// pipe (a device name opens the device), no folder or reparse point, one
// name. Closed when it is not.
static HANDLE keepIfOwnFile(HANDLE file, uint64_t* size) {
    FILE_STANDARD_INFO standard;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || standard.Directory ||
        standard.NumberOfLinks != 1) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    *size = (uint64_t)standard.EndOfFile.QuadPart;
    return file;
}

// An existing regular file of its own, opened for reading, sharing
// everything, with its size. The reparse point itself is opened, never its
// target; a file with several names is refused.
static HANDLE openExisting(const char16_t* path, DWORD flags, uint64_t* size) {
    HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file == INVALID_HANDLE_VALUE ? file : keepIfOwnFile(file, size);
}

bool osMapFileForReading(const char16_t* path, OsFileView* view) {
    HANDLE file = openExisting(path, FILE_ATTRIBUTE_NORMAL, &view->size);
    if (file == INVALID_HANDLE_VALUE) return false;
    view->file = file;
    view->data = nullptr;
    view->mapping = nullptr;
    if (view->size == 0) return true;  // nothing to map
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        CloseHandle(file);
        return false;
    }
    const void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (data == nullptr) {
        CloseHandle(mapping);
        CloseHandle(file);
        return false;
    }
    view->data = (const uint8_t*)data;
    view->mapping = mapping;
    return true;
}

void osUnmapFile(OsFileView* view) {
    if (view->data != nullptr) UnmapViewOfFile(view->data);
    if (view->mapping != nullptr) CloseHandle((HANDLE)view->mapping);
    CloseHandle((HANDLE)view->file);
}

OsError osCreateDirectory(const char16_t* path) {
    return CreateDirectoryW(wide(path), nullptr) ? OS_ERROR_NONE : osErrorOf(GetLastError());
}

// Sequential reading: the checks measured twice as fast under Wine reading
// 1 MiB blocks as mapping the file, and mapping does not scale with threads.
OsFile osOpenFileForReading(const char16_t* path, uint64_t* size) {
    HANDLE file = openExisting(path, FILE_FLAG_SEQUENTIAL_SCAN, size);
    return file == INVALID_HANDLE_VALUE ? OS_INVALID_FILE : (OsFile)file;
}

int64_t osReadFile(OsFile file, void* data, uint32_t size) {
    DWORD got = 0;
    return ReadFile((HANDLE)file, data, size, &got, nullptr) ? (int64_t)got : -1;
}

bool osSeekFile(OsFile file, uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = (LONGLONG)offset;
    return SetFilePointerEx((HANDLE)file, distance, nullptr, FILE_BEGIN) != 0;
}

// Folders by handle, through the native calls, which alone open a name
// relative to a folder's handle. A handle keeps where its folder lies: what
// is opened below it must lie there under its own name, so a link the call
// followed anyway (Wine follows a Unix link to a folder even when asked to
// open the link itself) is refused before the handle is used.
struct Win32Folder {
    HANDLE handle;
    Placement place;
};

static Win32Folder* folderFromHandle(HANDLE handle) {
    auto* folder = (Win32Folder*)HeapAlloc(GetProcessHeap(), 0, sizeof(Win32Folder));
    if (folder == nullptr) return nullptr;
    folder->handle = handle;
    if (placementOf(handle, &folder->place)) return folder;
    HeapFree(GetProcessHeap(), 0, folder);
    return nullptr;
}

// The system drops a name's trailing dots and spaces when it reads a path;
// the native calls take them literally, so they are dropped here too.
static bool nativeName(const char16_t* name, wchar_t* buffer, UNICODE_STRING* string) {
    size_t length = wcslen(wide(name));
    while (length > 0 && (name[length - 1] == u'.' || name[length - 1] == u' ')) length--;
    if (length == 0 || length > 1023) return false;
    wmemcpy(buffer, wide(name), length);
    buffer[length] = 0;
    string->Buffer = buffer;
    string->Length = string->MaximumLength = (USHORT)(length * sizeof(wchar_t));
    return true;
}

static NTSTATUS openAt(const Win32Folder* folder, const char16_t* name, ACCESS_MASK access, ULONG disposition,
                       ULONG options, HANDLE* opened, ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) {
    wchar_t buffer[1024];
    UNICODE_STRING string;
    if (!nativeName(name, buffer, &string)) return (NTSTATUS)0xC0000033L;  // STATUS_OBJECT_NAME_INVALID
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, folder->handle, nullptr);
    IO_STATUS_BLOCK status;
    return NtCreateFile(opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

// The native calls set no last error: it is set here, as the Win32 calls
// would, for the message that words it.
static OsError nativeError(NTSTATUS status) {
    DWORD error = RtlNtStatusToDosError(status);
    SetLastError(error);
    return osErrorOf(error);
}

// What was opened is the name itself in that folder: no reparse point, and
// lying in the folder under that name.
static bool isEntryOf(HANDLE opened, const Win32Folder* folder, const char16_t* name,
                      const Placement* place = nullptr) {
    Placement reached;
    if (place == nullptr) {
        if (!placementOf(opened, &reached)) return false;
        place = &reached;
    }
    if (place->attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    wchar_t buffer[1024];
    UNICODE_STRING string;
    return nativeName(name, buffer, &string) && isPlacedAt(place, &folder->place, buffer);
}

OsFolderHandle osOpenFolder(const char16_t* path, OsError* error) {
    HANDLE handle = CreateFileW(wide(path), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = osErrorOf(GetLastError());
        return nullptr;
    }
    Win32Folder* folder = folderFromHandle(handle);
    if (folder == nullptr) {
        CloseHandle(handle);
        *error = OS_ERROR_ACCESS_DENIED;
    }
    return folder;
}

OsFolderHandle osOpenFolderAt(OsFolderHandle parent, const char16_t* name, OsError* error) {
    HANDLE handle;
    NTSTATUS status = openAt((Win32Folder*)parent, name,
                             FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                             &handle);
    if (!NT_SUCCESS(status)) {
        *error = nativeError(status);
        return nullptr;
    }
    Win32Folder* folder = folderFromHandle(handle);
    if (folder == nullptr || !isEntryOf(handle, (Win32Folder*)parent, name, &folder->place)) {
        if (folder != nullptr) HeapFree(GetProcessHeap(), 0, folder);
        CloseHandle(handle);
        *error = OS_ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return folder;
}

void osCloseFolder(OsFolderHandle handle) {
    auto* folder = (Win32Folder*)handle;
    if (folder == nullptr) return;
    CloseHandle(folder->handle);
    HeapFree(GetProcessHeap(), 0, folder);
}

// One listing of the folder (NtQueryDirectoryFile's FileIdBothDirectory
// class, through its Win32 wrapper) gives each entry's size, times, file id
// and attributes, 64 KiB of entries a call; the volume serial was read from
// the folder's handle when it was opened. A reparse point never counts as a
// file.
bool osListFolderStates(OsFolderHandle handle, OsEntryStateCallback each, void* context) {
    auto* folder = (Win32Folder*)handle;
    alignas(8) unsigned char buffer[64 * 1024];
    char16_t name[1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;  // from the first entry, whoever listed before
    for (;;) {
        if (!GetFileInformationByHandleEx(folder->handle, kind, buffer, sizeof buffer)) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        for (DWORD offset = 0;;) {
            auto* info = (const FILE_ID_BOTH_DIR_INFO*)(buffer + offset);
            DWORD units = info->FileNameLength / sizeof(wchar_t);
            bool dots = (units == 1 || units == 2) && info->FileName[0] == L'.' && info->FileName[units - 1] == L'.';
            if (!dots && units < 1024) {
                wmemcpy((wchar_t*)name, info->FileName, units);
                name[units] = 0;
                const DWORD notFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
                OsEntryState state = {(uint64_t)info->EndOfFile.QuadPart, (int64_t)info->LastWriteTime.QuadPart,
                                      (int64_t)info->ChangeTime.QuadPart, (uint64_t)info->FileId.QuadPart,
                                      (uint64_t)folder->place.volume, (info->FileAttributes & notFile) == 0};
                each(context, name, &state);
            }
            if (info->NextEntryOffset == 0) break;
            offset += info->NextEntryOffset;
        }
    }
}

// Those the system trusts anyway: the local system, the administrators and
// the installer service (the owners of what Windows itself made).
static bool isSystemSid(PSID sid) {
    static const WELL_KNOWN_SID_TYPE system[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (WELL_KNOWN_SID_TYPE type : system) {
        if (IsWellKnownSid(sid, type)) return true;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID installer = nullptr;  // NT SERVICE\TrustedInstaller
    if (!AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649u, 1831038044, 1853292631, 2271478464u, 0, 0,
                                  &installer)) {
        return false;
    }
    bool is = EqualSid(sid, installer) != FALSE;
    FreeSid(installer);
    return is;
}

// The owner SID and every ACE that grants a change to the folder or to what
// is in it, read through the handle. Inherit-only ACEs apply to what is made
// inside, not to the folder. An ACE of "creator owner" names whoever makes a
// thing, never another user: it is passed over.
OsFolderOwner osFolderOwner(OsFolderHandle handle) {
    auto* folder = (Win32Folder*)handle;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder->handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return OS_FOLDER_OTHERS;
    }
    alignas(TOKEN_USER) unsigned char userBytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    auto* user = (TOKEN_USER*)userBytes;
    HANDLE token = nullptr;
    DWORD needed = 0;
    bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                 GetTokenInformation(token, TokenUser, user, sizeof userBytes, &needed);
    if (token != nullptr) CloseHandle(token);
    const DWORD changes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                          FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    const DWORD replaces = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    bool othersChange = dacl == nullptr, othersReplace = dacl == nullptr;
    for (DWORD i = 0; known && dacl != nullptr && i < dacl->AceCount; i++) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, (void**)&header) || header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto* ace = (ACCESS_ALLOWED_ACE*)header;
        PSID sid = (PSID)&ace->SidStart;
        if (EqualSid(sid, user->User.Sid) || isSystemSid(sid) || IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
        othersChange = othersChange || (ace->Mask & changes) != 0;
        othersReplace = othersReplace || (ace->Mask & replaces) != 0;
    }
    // An elevated administrator's new folders are the administrators' own.
    BOOL elevated = FALSE;
    if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
        unsigned char adminBytes[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof adminBytes;
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminBytes, &size) ||
            !CheckTokenMembership(nullptr, adminBytes, &elevated)) {
            elevated = FALSE;
        }
    }
    OsFolderOwner result = OS_FOLDER_OTHERS;
    if (known && (EqualSid(owner, user->User.Sid) || elevated) && !othersChange) {
        result = OS_FOLDER_OWN;
    } else if (known && isSystemSid(owner) && !othersReplace) {
        result = OS_FOLDER_SYSTEMS;
    }
    LocalFree(descriptor);
    return result;
}

OsError osCreateFolderAt(OsFolderHandle parent, const char16_t* name) {
    HANDLE handle;
    NTSTATUS status = openAt((Win32Folder*)parent, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_CREATE,
                             FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, &handle);
    if (!NT_SUCCESS(status)) return nativeError(status);
    CloseHandle(handle);
    return OS_ERROR_NONE;
}

// FILE_CREATE never opens what is there, a link included, as CREATE_NEW.
OsFile osCreateNewFileAt(OsFolderHandle folder, const char16_t* name, OsError* error) {
    HANDLE handle;
    NTSTATUS status = openAt((Win32Folder*)folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE, &handle, FILE_SHARE_WRITE);
    if (NT_SUCCESS(status)) return (OsFile)handle;
    *error = nativeError(status);
    return OS_INVALID_FILE;
}

// A rename replaces the name itself, never what a link there leads to; the
// system refuses to replace a folder.
bool osReplaceFileAt(OsFolderHandle fromFolder, const char16_t* from, OsFolderHandle toFolder, const char16_t* to) {
    HANDLE handle;
    NTSTATUS status = openAt((Win32Folder*)fromFolder, from, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                             FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &handle);
    if (!NT_SUCCESS(status)) return false;
    wchar_t buffer[1024];
    UNICODE_STRING string;
    alignas(FILE_RENAME_INFORMATION) unsigned char bytes[sizeof(FILE_RENAME_INFORMATION) + sizeof buffer];
    auto* rename = (FILE_RENAME_INFORMATION*)bytes;
    bool renamed = false;
    if (nativeName(to, buffer, &string)) {
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = ((Win32Folder*)toFolder)->handle;
        rename->FileNameLength = string.Length;
        memcpy(rename->FileName, buffer, string.Length);
        IO_STATUS_BLOCK io;
        renamed = NT_SUCCESS(NtSetInformationFile(handle, &io, rename, sizeof(FILE_RENAME_INFORMATION) + string.Length,
                                                  FileRenameInformation));
    }
    CloseHandle(handle);
    return renamed;
}

static bool removeAt(OsFolderHandle folder, const char16_t* name, ULONG kind) {
    HANDLE handle;
    NTSTATUS status = openAt((Win32Folder*)folder, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                             kind | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, &handle);
    if (!NT_SUCCESS(status)) return nativeError(status) == OS_ERROR_PATH_NOT_FOUND;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool removed = isEntryOf(handle, (Win32Folder*)folder, name) &&
                   SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle);
    return removed;
}

bool osDeleteFileAt(OsFolderHandle folder, const char16_t* name) { return removeAt(folder, name, FILE_NON_DIRECTORY_FILE); }

OsFile osOpenFileForReadingAt(OsFolderHandle folder, const char16_t* name, uint64_t* size) {
    HANDLE handle;
    NTSTATUS status = openAt((Win32Folder*)folder, name, GENERIC_READ, FILE_OPEN,
                             FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY, &handle);
    if (!NT_SUCCESS(status)) return OS_INVALID_FILE;
    if (!isEntryOf(handle, (Win32Folder*)folder, name)) {
        CloseHandle(handle);
        return OS_INVALID_FILE;
    }
    handle = keepIfOwnFile(handle, size);
    return handle == INVALID_HANDLE_VALUE ? OS_INVALID_FILE : (OsFile)handle;
}
bool osRemoveFolderAt(OsFolderHandle parent, const char16_t* name) { return removeAt(parent, name, FILE_DIRECTORY_FILE); }

uint32_t osProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

struct Win32ThreadStart {
    void (*function)(void*);
    void* argument;
};

static DWORD WINAPI runThread(void* start) {
    Win32ThreadStart copy = *(Win32ThreadStart*)start;
    HeapFree(GetProcessHeap(), 0, start);
    copy.function(copy.argument);
    return 0;
}

OsThread osStartThread(void (*function)(void*), void* argument) {
    auto* start = (Win32ThreadStart*)HeapAlloc(GetProcessHeap(), 0, sizeof(Win32ThreadStart));
    if (start == nullptr) return nullptr;
    *start = {function, argument};
    HANDLE thread = CreateThread(nullptr, 1 << 20, runThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) HeapFree(GetProcessHeap(), 0, start);
    return thread;
}

void osJoinThread(OsThread thread) {
    WaitForSingleObject((HANDLE)thread, INFINITE);
    CloseHandle((HANDLE)thread);
}

OsSemaphore osCreateSemaphore(uint32_t initial) { return CreateSemaphoreW(nullptr, (LONG)initial, 0x7FFFFFFF, nullptr); }
void osSignalSemaphore(OsSemaphore semaphore) { ReleaseSemaphore((HANDLE)semaphore, 1, nullptr); }
void osWaitSemaphore(OsSemaphore semaphore) { WaitForSingleObject((HANDLE)semaphore, INFINITE); }
void osCloseSemaphore(OsSemaphore semaphore) { CloseHandle((HANDLE)semaphore); }
uint32_t osAtomicIncrement(uint32_t* value) { return (uint32_t)InterlockedIncrement((volatile LONG*)value) - 1; }
uint32_t osAtomicDecrement(uint32_t* value) { return (uint32_t)InterlockedDecrement((volatile LONG*)value); }
uint64_t osAtomicAdd64(uint64_t* value, uint64_t amount) {
    return (uint64_t)InterlockedAdd64((volatile LONG64*)value, (LONG64)amount);
}
uint64_t osAtomicLoad64(const uint64_t* value) { return (uint64_t)InterlockedCompareExchange64((volatile LONG64*)value, 0, 0); }

uint32_t osShortPath(const char16_t* path, char16_t* buffer, uint32_t size) {
    DWORD length = GetShortPathNameW(wide(path), wide(buffer), size);
    return length < size ? length : 0;
}

// Reached by the system's console handler, which is given nothing else.
static bool (*consoleEventHandler)(OsEvent event);

OsEvent osConsoleEventOf(uint32_t code) {
    switch (code) {
        case CTRL_C_EVENT: return OS_EVENT_INTERRUPT;
        case CTRL_BREAK_EVENT: return OS_EVENT_BREAK;
        case CTRL_CLOSE_EVENT: return OS_EVENT_CLOSE;
        case CTRL_LOGOFF_EVENT: return OS_EVENT_LOGOFF;
        case CTRL_SHUTDOWN_EVENT: return OS_EVENT_SHUTDOWN;
        default: return OS_EVENT_OTHER;
    }
}

static BOOL WINAPI consoleHandler(DWORD event) { return consoleEventHandler(osConsoleEventOf(event)) ? TRUE : FALSE; }

bool osInstallConsoleHandler(bool (*handler)(OsEvent event)) {
    consoleEventHandler = handler;
    return SetConsoleCtrlHandler(consoleHandler, TRUE) != 0;
}

static SRWLOCK childLock = SRWLOCK_INIT;  // taken by the console handler too
void osLockChild() { AcquireSRWLockExclusive(&childLock); }
void osUnlockChild() { ReleaseSRWLockExclusive(&childLock); }

char16_t** osSplitCommandLine(int* count) {
    return (char16_t**)CommandLineToArgvW(GetCommandLineW(), count);
}

void osGetStandardHandles(OsStandardHandles* handles) {
    handles->input = GetStdHandle(STD_INPUT_HANDLE);
    handles->output = GetStdHandle(STD_OUTPUT_HANDLE);
    handles->error = GetStdHandle(STD_ERROR_HANDLE);
}

// The line is quoted on the stack (64 KiB): only the main thread starts a
// child. CreateProcessW may write to it.
OsProcess osStartProcess(const char16_t* program, const char16_t* const* arguments, uint32_t count,
                         const OsStandardHandles* handles) {
    char16_t commandLine[OS_COMMAND_LINE_CAPACITY];
    if (osQuoteCommandLine(arguments, count, commandLine, OS_COMMAND_LINE_CAPACITY) >= OS_COMMAND_LINE_CAPACITY) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles->input;
    startup.hStdOutput = handles->output;
    startup.hStdError = handles->error;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(wide(program), wide(commandLine), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process)) {
        return nullptr;  // GetLastError tells why
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

bool osWaitForProcess(OsProcess process, uint32_t milliseconds) {
    return WaitForSingleObject((HANDLE)process, milliseconds) == WAIT_OBJECT_0;
}

bool osGetProcessExitCode(OsProcess process, uint32_t* code) {
    DWORD exitCode = 0;
    if (!GetExitCodeProcess((HANDLE)process, &exitCode)) return false;
    *code = exitCode;
    return true;
}

void osTerminateProcess(OsProcess process, uint32_t code) { TerminateProcess((HANDLE)process, code); }

void osCloseProcess(OsProcess process) { CloseHandle((HANDLE)process); }
uint32_t osAtomicLoad(const uint32_t* value) { return (uint32_t)InterlockedCompareExchange((volatile LONG*)value, 0, 0); }

// Versions side by side.

static OsPathKind kindOfAttributes(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return OS_PATH_LINK;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? OS_PATH_FOLDER : OS_PATH_FILE;
}


// The attributes of the name itself: a link reports its own.
bool osLastWriteTime(const char16_t* path, int64_t* lastWrite) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path), GetFileExInfoStandard, &data)) return false;
    *lastWrite = (int64_t)(((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime);
    return true;
}

struct Win32Listing {
    HANDLE search;
    WIN32_FIND_DATAW found;
    bool pending;  // found holds an entry not yet returned
};

OsDirectoryListing osOpenDirectoryListing(const char16_t* directory) {
    wchar_t pattern[4096 + 2];
    size_t length = wcslen(wide(directory));
    if (length + 3 > sizeof pattern / sizeof pattern[0]) return nullptr;
    wcscpy(pattern, wide(directory));
    wcscpy(pattern + length, L"\\*");
    auto* listing = (Win32Listing*)HeapAlloc(GetProcessHeap(), 0, sizeof(Win32Listing));
    if (listing == nullptr) return nullptr;
    listing->search = FindFirstFileExW(pattern, FindExInfoBasic, &listing->found, FindExSearchNameMatch, nullptr, 0);
    if (listing->search == INVALID_HANDLE_VALUE) {
        HeapFree(GetProcessHeap(), 0, listing);
        return nullptr;
    }
    listing->pending = true;
    return listing;
}

bool osNextDirectoryEntry(OsDirectoryListing handle, char16_t* name, uint32_t capacity, OsPathKind* kind) {
    auto* listing = (Win32Listing*)handle;
    for (;;) {
        if (!listing->pending && !FindNextFileW(listing->search, &listing->found)) return false;
        listing->pending = false;
        const wchar_t* found = listing->found.cFileName;
        if (wcscmp(found, L".") == 0 || wcscmp(found, L"..") == 0) continue;
        size_t length = wcslen(found);
        if (length + 1 > capacity) continue;
        memcpy(name, found, (length + 1) * sizeof(char16_t));
        *kind = kindOfAttributes(listing->found.dwFileAttributes);
        return true;
    }
}

void osCloseDirectoryListing(OsDirectoryListing handle) {
    auto* listing = (Win32Listing*)handle;
    FindClose(listing->search);
    HeapFree(GetProcessHeap(), 0, listing);
}

// Whether an open file is the very name that was opened, in the folder that
// was named: it lies in that folder under its own last component. A link
// opened as itself passes; a file reached through a link does not. Wine
// shows a Unix link to a file as a plain file but resolves the handle to the
// target, so this check alone keeps a deletion from reaching the target there.
static bool isReachedDirectly(HANDLE file, const char16_t* path) {
    wchar_t folder[4096 + 8];
    Placement folderPlace, filePlace;
    const wchar_t* name = wcsrchr(wide(path), L'\\');
    size_t folderUnits = name == nullptr ? 0 : (size_t)(name - wide(path));
    if (name == nullptr || folderUnits >= 4096) return false;
    wmemcpy(folder, wide(path), folderUnits);
    folder[folderUnits] = 0;
    HANDLE parent = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (parent == INVALID_HANDLE_VALUE) return false;
    bool placed = placementOf(parent, &folderPlace);
    CloseHandle(parent);
    return placed && placementOf(file, &filePlace) && isPlacedAt(&filePlace, &folderPlace, name + 1);
}

// Opened as itself (a reparse point is not followed), checked to be a plain
// file reached directly through the same handle, and deleted through it:
// what is deleted is what was checked.
bool osDeleteFileNoFollow(const char16_t* path) {
    HANDLE file = CreateFileW(wide(path), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return isMissingError(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileInformationByHandle(file, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                 isReachedDirectly(file, path);
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool deleted = plain && SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    return deleted;
}

bool osRemoveEmptyDirectory(const char16_t* path) {
    DWORD attributes = GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return isMissingError(GetLastError());
    if (kindOfAttributes(attributes) != OS_PATH_FOLDER) return false;
    return RemoveDirectoryW(wide(path)) != 0;
}

void osSleep(uint32_t milliseconds) { Sleep(milliseconds); }

// Locks on files rather than named objects: the in-use mark lives in the
// folder itself, so it holds across sessions and users wherever the folder
// is shared (a Local\ object is seen by one session only).

static bool isPlainFileHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Puts a new empty file at path in place of what stands there (a link, a
// dangling one included): created under path + ".new" where nothing is, then
// renamed, which replaces the name itself and never what it leads to. Fails
// while a real mark there is held open, as renaming over it then does.
static bool replaceWithEmptyFile(const char16_t* path) {
    wchar_t fresh[4096 + 8];
    size_t length = wcslen(wide(path));
    if (length + 5 > 4096) return false;
    wcscpy(fresh, wide(path));
    wcscpy(fresh + length, L".new");
    HANDLE file = CreateFileW(fresh, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE && osDeleteFileNoFollow((const char16_t*)fresh)) {
        file = CreateFileW(fresh, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    if (MoveFileExW(fresh, wide(path), MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileW(fresh);
    return false;
}

// The mark is opened only where it exists as a plain file of its own, and
// created only where nothing stands (CREATE_NEW makes nothing through a
// link, dangling or not, where "open always" would create the link's target
// outside the folder). Anything else at the name is replaced first.
static uint32_t openMark(const char16_t* path, DWORD access, DWORD share, bool inherited, OsFile* mark) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, inherited ? TRUE : FALSE};
    for (int attempt = 0; attempt < 4; attempt++) {
        HANDLE file = CreateFileW(wide(path), access, share, &security, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION) return OS_LOCK_BUSY;
            if (!isMissingError(error)) return OS_LOCK_FAILED;
            file = CreateFileW(wide(path), access, share, &security, CREATE_NEW, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                *mark = (OsFile)file;
                return OS_LOCK_HELD;
            }
            error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION) return OS_LOCK_BUSY;
            // Missing folders; or a link whose target is missing stands there.
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return OS_LOCK_FAILED;
        } else if (isPlainFileHandle(file) && isReachedDirectly(file, path)) {
            *mark = (OsFile)file;
            return OS_LOCK_HELD;
        } else {
            CloseHandle(file);  // a link: no mark of ours
        }
        if (!replaceWithEmptyFile(path)) return OS_LOCK_FAILED;
    }
    return OS_LOCK_FAILED;
}

// Shared holders share reading and writing, never deleting; an exclusive
// holder shares nothing.
uint32_t osLockFile(const char16_t* path, OsLockKind kind, bool inherited, OsFile* file) {
    if (kind == OS_LOCK_SHARED) return openMark(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, inherited, file);
    return openMark(path, GENERIC_READ | DELETE, 0, inherited, file);
}

// Through the lock's own handle: what is deleted is the file held.
bool osDeleteLockedFile(OsFile file, OsFolderHandle, const char16_t*) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool deleted = SetFileInformationByHandle((HANDLE)file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle((HANDLE)file);
    return deleted;
}

// folder + "\" begins path, case ignored.
static bool liesBelow(const wchar_t* path, const wchar_t* folder, size_t folderUnits) {
    return folderUnits > 0 && wcslen(path) > folderUnits && path[folderUnits] == L'\\' &&
           CompareStringOrdinal(path, (int)folderUnits, folder, (int)folderUnits, TRUE) == CSTR_EQUAL;
}

// Compared with the folder as named and as the system resolves it (a moved
// profile folder, a short name), without the "\\?\" the resolved form
// begins with.
static bool programRunsBelow(const char16_t* folder, wchar_t* resolved, wchar_t* image) {
    size_t namedUnits = wcslen(wide(folder)), resolvedUnits = 0;
    HANDLE handle = CreateFileW(wide(folder), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD length = GetFinalPathNameByHandleW(handle, resolved, 4096, FILE_NAME_NORMALIZED);
        CloseHandle(handle);
        if (length > 0 && length < 4096) resolvedUnits = length;
    }
    const wchar_t* resolvedFolder = resolved;
    if (resolvedUnits >= 4 && wcsncmp(resolved, L"\\\\?\\", 4) == 0) resolvedFolder += 4, resolvedUnits -= 4;

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        DWORD size = 4096;
        if (QueryFullProcessImageNameW(process, 0, image, &size)) {
            found = liesBelow(image, wide(folder), namedUnits) || liesBelow(image, resolvedFolder, resolvedUnits);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

static bool isSameFile(HANDLE one, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(one, &a) && GetFileInformationByHandle(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Opened for writing and deleting, sharing nothing: that fails while any
// other handle that reads, writes or deletes is open on the file, and while
// it is mapped as a program or library (a mapped image refuses writing),
// though the handle that mapped it is closed. A file whose read-only
// attribute refuses writing is judged by its open handles alone. The
// caller's own file is told apart by its file index.
static bool fileInUse(const wchar_t* path, HANDLE own) {
    HANDLE file = CreateFileW(path, FILE_WRITE_DATA | DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        file = CreateFileW(path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
    if (own == OS_INVALID_FILE) return true;
    HANDLE look = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (look == INVALID_HANDLE_VALUE) return true;
    bool owned = isSameFile(look, (HANDLE)own);
    CloseHandle(look);
    return !owned;
}

// A process's current directory is a handle on the folder that does not
// share deleting; opening the folder for deleting fails while it is open.
static bool folderInUse(const wchar_t* path) {
    HANDLE folder = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
        CloseHandle(folder);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The walk below a folder: one find handle per level, the path grown and
// cut back in place. Links and junctions are judged, never entered.
constexpr size_t USE_WALK_UNITS = 4096 + MAX_PATH + 4;
constexpr size_t USE_WALK_LEVELS = USE_WALK_UNITS / 2;
struct UseWalk {
    wchar_t path[USE_WALK_UNITS];
    HANDLE levels[USE_WALK_LEVELS];
    size_t lengths[USE_WALK_LEVELS];
    WIN32_FIND_DATAW found;
    size_t depth;
    wchar_t resolved[4096 + 8], image[4096 + 8];  // of the program check
    bool (*keepLooking)(void*);
    void* context;
    uint32_t looked;  // asking costs system calls too: every 32 entries
};

// The path's folder listed one level deeper; false when it cannot be.
static bool enterLevel(UseWalk* w, size_t length) {
    if (w->depth + 1 >= USE_WALK_LEVELS || length + 3 > USE_WALK_UNITS) return false;
    wcscpy(w->path + length, L"\\*");
    HANDLE find = FindFirstFileExW(w->path, FindExInfoBasic, &w->found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    w->path[length] = 0;
    if (find == INVALID_HANDLE_VALUE) return false;
    w->depth++;
    w->levels[w->depth] = find;
    w->lengths[w->depth] = length;
    return true;
}

// Every file and folder below the path, until one is in use or the caller
// asks to stop (which counts as in use). Something whose path would not fit
// (none the launcher wrote) is not seen.
static bool usedBelow(UseWalk* w, HANDLE own) {
    w->depth = 0;
    if (!enterLevel(w, wcslen(w->path))) return false;
    bool found = false;
    while (w->depth > 0) {
        const wchar_t* name = w->found.cFileName;
        size_t at = w->lengths[w->depth], nameLength = wcslen(name);
        bool dots = wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
        bool entered = false;
        if (!dots && !found && at + 1 + nameLength < USE_WALK_UNITS) {
            w->path[at] = L'\\';
            wcscpy(w->path + at + 1, name);
            DWORD attributes = w->found.dwFileAttributes;
            bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            found = (w->keepLooking != nullptr && ++w->looked % 32 == 0 && !w->keepLooking(w->context)) ||
                    (folder ? folderInUse(w->path) : fileInUse(w->path, own));
            entered = folder && !found && enterLevel(w, at + 1 + nameLength);
            if (!entered) w->path[at] = 0;
        }
        while (!entered && w->depth > 0 && (found || !FindNextFileW(w->levels[w->depth], &w->found))) {
            FindClose(w->levels[w->depth]);
            w->depth--;
            if (w->depth > 0) w->path[w->lengths[w->depth]] = 0;
        }
    }
    return found;
}

// The program check by process, then each file and folder by what the
// system refuses while another process has it open, mapped, or as its
// current directory. Unseen: a file mapped as data whose handle was closed,
// a handle that reads only attributes, and a folder held open sharing
// deletion (as a listing is).
bool osProcessUsesBelow(const char16_t* folder, OsFile own, bool (*keepLooking)(void*), void* context) {
    UseWalk walk;
    walk.keepLooking = keepLooking;
    walk.context = context;
    walk.looked = 0;
    if (programRunsBelow(folder, walk.resolved, walk.image)) return true;
    size_t units = wcslen(wide(folder));
    if (units + 1 > USE_WALK_UNITS) return true;
    wcscpy(walk.path, wide(folder));
    return folderInUse(walk.path) || usedBelow(&walk, (HANDLE)own);
}

bool osTouchFile(const char16_t* path) {
    HANDLE file = CreateFileW(wide(path), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    bool touched = isPlainFileHandle(file) && isReachedDirectly(file, path) && SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
    return touched;
}

// A handle leads somewhere when the system knows what it is: a file, a pipe,
// a console or another character device such as NUL. A program started from
// Explorer has none, or copies of handles that are not its own.
static bool leadsNowhere(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

bool osMessagesLeadNowhere() {
    auto image = (const uint8_t*)GetModuleHandleW(nullptr);
    auto headers = (const IMAGE_NT_HEADERS*)(image + ((const IMAGE_DOS_HEADER*)image)->e_lfanew);
    if (headers->OptionalHeader.Subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI) return false;
    return leadsNowhere(STD_OUTPUT_HANDLE) && leadsNowhere(STD_ERROR_HANDLE);
}

void osShowMessageBox(const char16_t* title, const char* text) {
    wchar_t wideText[4 * 4096 + 512];  // UTF-8 never takes fewer bytes than UTF-16 units
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wideText, 4 * 4096 + 512) == 0) wideText[0] = 0;
    MessageBoxW(nullptr, wideText, wide(title), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Windows files have no executable bit: a program runs by its kind.
bool osMarkExecutable(const char16_t*) { return false; }

void osShowSeparators(char*) {}
