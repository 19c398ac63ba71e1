// Makes a tree's folders and files from the entry list that `quorlin-pack
// list` prints (size, CRC-32 and name per line; the summary line is dropped).
//
// Without options it is the floor of a cold start's file making: every file
// is created empty. With --as-launcher it replays a launcher's file calls
// without decoding anything, on one thread: per file the failed check open,
// the folders, the open for writing (CREATE_ALWAYS, which Wine follows with
// a truncation), the file's size in 32,768-byte writes (of zeros) and the
// close: the calls before the launcher wrote several files at once. Options
// take one change each away, so that each is measured apart:
//   --no-check      no check open (a first start: the unpack directory is new)
//   --create-new    CREATE_NEW, which truncates nothing
//   --chunk BYTES   writes of this size
//
// usage: make-tree.exe FOLDER ENTRY_LIST [--as-launcher [--no-check] [--create-new] [--chunk BYTES]]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

static const size_t NAME_COLUMN = 24;  // "%12llu  %08x  " before each name
static DWORD chunk = 32768;
static char zeros[1 << 22];

static void checkOpen(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

static bool writeZeros(HANDLE file, unsigned long long size) {
    while (size > 0) {
        DWORD n = size < chunk ? (DWORD)size : chunk;
        DWORD written = 0;
        if (!WriteFile(file, zeros, n, &written, nullptr)) return false;
        size -= n;
    }
    return true;
}

int wmain(int argc, wchar_t** argv) {
    bool asLauncher = false, check = true, createNew = false, usage = argc < 3;
    for (int i = 3; i < argc && !usage; i++) {
        std::wstring option = argv[i];
        if (option == L"--as-launcher") asLauncher = true;
        else if (option == L"--no-check") check = false;
        else if (option == L"--create-new") createNew = true;
        else if (option == L"--chunk" && i + 1 < argc) chunk = (DWORD)wcstoul(argv[++i], nullptr, 10);
        else usage = true;
    }
    if (usage || chunk == 0 || chunk > sizeof zeros) {
        fprintf(stderr, "usage: make-tree.exe FOLDER ENTRY_LIST [--as-launcher [--no-check] [--create-new] [--chunk BYTES]]\n");
        return 2;
    }
    std::wstring root = argv[1];
    FILE* list = _wfopen(argv[2], L"rb");
    if (list == nullptr) return 2;
    std::set<std::wstring> made;
    CreateDirectoryW(root.c_str(), nullptr);
    char line[8192];
    while (fgets(line, sizeof line, list) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.size() <= NAME_COLUMN) continue;
        unsigned long long size = strtoull(text.c_str(), nullptr, 10);
        wchar_t wide[8192];
        if (MultiByteToWideChar(CP_UTF8, 0, text.c_str() + NAME_COLUMN, -1, wide, 8192) == 0) continue;
        std::wstring path = root + L"\\" + wide;
        if (asLauncher && check) checkOpen(path);
        for (size_t slash = root.size() + 1; (slash = path.find(L'\\', slash)) != std::wstring::npos; slash++) {
            std::wstring folder = path.substr(0, slash);
            if (made.insert(folder).second) CreateDirectoryW(folder.c_str(), nullptr);
        }
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  createNew ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "make-tree.exe: cannot create %ls\n", path.c_str());
            return 1;
        }
        bool written = !asLauncher || writeZeros(file, size);
        CloseHandle(file);
        if (!written) {
            fprintf(stderr, "make-tree.exe: cannot write %ls\n", path.c_str());
            return 1;
        }
    }
    fclose(list);
    return 0;
}
