// The floor of a warm start's file checks: maps every file below a folder
// read-only and takes its CRC-32, with the same calls and the same CRC code
// as the launcher. Prints the number of files and bytes.
//
// usage: crc-tree.exe FOLDER
#include <windows.h>

#include <cstdio>
#include <string>

#include "../../payload/crc.h"

static unsigned long long files, bytes;
static unsigned long combined;

static void checkFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD size = GetFileSize(file, nullptr);
    HANDLE mapping = size == 0 || size == INVALID_FILE_SIZE ? nullptr
                                                            : CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view != nullptr) {
            combined ^= crcOfBytes(0, view, size);
            bytes += size;
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
    }
    CloseHandle(file);
    files++;
}

static void walk(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walk(folder + L"\\" + name);
        else checkFile(folder + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: crc-tree.exe FOLDER\n");
        return 2;
    }
    walk(argv[1]);
    fprintf(stderr, "%llu files, %llu bytes, crc xor %08lx\n", files, bytes, combined);
    return 0;
}
