// The floor of a cold start's file making: creates a tree's folders and its
// files, empty, from a list of names (UTF-8, one per line, backslash
// separators), as the launcher creates them.
//
// usage: make-tree.exe FOLDER NAMES_FILE
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make-tree.exe FOLDER NAMES_FILE\n");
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
        if (text.empty()) continue;
        wchar_t wide[8192];
        int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, 8192);
        if (length == 0) continue;
        std::wstring path = root + L"\\" + wide;
        for (size_t slash = root.size() + 1; (slash = path.find(L'\\', slash)) != std::wstring::npos; slash++) {
            std::wstring folder = path.substr(0, slash);
            if (made.insert(folder).second) CreateDirectoryW(folder.c_str(), nullptr);
        }
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    fclose(list);
    return 0;
}
