/*
 * Carries out the packer's file and path operations through the Win32 API, and compiles to nothing
 * on other systems. A file made by createNewFile travels as an integer holding its HANDLE, is
 * filled by writeFileAt at explicit offsets and ends at closeFile. Failures come back as the
 * system's words or a null pointer, not as a PackError thrown here.
 */
#ifdef _WIN32
#include <windows.h>
#include <io.h>

#include <system_error>

#include "../text/display_text.h"
#include "system.h"

namespace quorlin {

namespace fs = std::filesystem;

static std::string systemMessage(DWORD code) { return std::system_category().message((int)code); }

Creation createNewFile(const fs::path& path, bool, SystemFile* file, std::string* reason) {
    // CREATE_NEW fails on any existing name, a link included.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    *file = (SystemFile)handle;
    if (handle != INVALID_HANDLE_VALUE) return Creation::Created;
    DWORD error = GetLastError();
    // Kept apart from other failures so that the caller can try another name; reason is left unset
    // in this case.
    if (error == ERROR_FILE_EXISTS) return Creation::NameTaken;
    *reason = systemMessage(error);
    return Creation::Failed;
}

std::string writeFileAt(SystemFile file, uint64_t offset, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        // The 64-bit offset is split into two halves: 0x100000005 gives OffsetHigh 1 and Offset 5.
        // The handle was not opened for overlapped use, so WriteFile still returns only when the
        // write is done.
        OVERLAPPED at = {};
        at.Offset = (DWORD)(offset + done);
        at.OffsetHigh = (DWORD)((offset + done) >> 32);
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so data goes in pieces of at most 16 MiB: 40 MiB takes
        // writes of 16, 16 and 8.
        DWORD count = (DWORD)std::min<size_t>(size - done, 1 << 24);
        if (!WriteFile((HANDLE)file, data + done, count, &written, &at)) return systemMessage(GetLastError());
        done += written;
    }
    return "";
}

std::string closeFile(SystemFile file) { return CloseHandle((HANDLE)file) ? "" : systemMessage(GetLastError()); }

std::string replaceFile(const fs::path& from, const fs::path& to) {
    // Without this flag the move fails when the target exists. Copying is not allowed either, so
    // both names must lie on one volume.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? "" : systemMessage(GetLastError());
}

void deleteFileQuietly(const fs::path& path) { DeleteFileW(path.c_str()); }

const char* mapFileForReading(const fs::path& path, size_t* size) {
    // Write sharing is left out, so the open fails, and the caller gets null, while another
    // program has the file open for writing.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const char* mapped = nullptr;
    LARGE_INTEGER length;
    if (GetFileSizeEx(handle, &length) && length.QuadPart > 0 && (uint64_t)length.QuadPart <= SIZE_MAX) {
        HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) {
            mapped = (const char*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(mapping);  // the view keeps the mapping
        }
        *size = (size_t)length.QuadPart;
    }
    CloseHandle(handle);
    return mapped;
}

void unmapFile(const char* data, size_t) { UnmapViewOfFile(data); }

void makeExecutable(const fs::path&) {}

bool keepsExecuteBits() { return false; }

// The standard library there sees a link or junction as what it leads to.
bool isLink(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing name would
    // count as a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

fs::path runningProgram(const std::string&) {
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    return fs::path(std::wstring(path, length));
}

bool standardErrorIsTerminal() { return _isatty(2) != 0; }

std::u16string entryComponentName(const fs::path& path) { return path.filename().u16string(); }

std::string pathTextForBuildTools(const fs::path& path) { return toUtf8(path.generic_u16string()); }

std::string displayPath(const fs::path& path) { return escapeName(path.u16string()); }
fs::path pathFromUtf8(const std::string& text) { return fs::path(toUtf16(text)); }

}  // namespace quorlin
#endif
