// The example application's main program: a console program that shows what a
// packed program receives from its launcher: its arguments, the launcher's
// markers, and a data file that travelled with it in the payload.
#include <windows.h>

#include <cstdio>
#include <string>

static std::string utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

static std::string marker(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 || length >= 32768 ? "(not set)" : utf8(value);
}

int wmain(int, wchar_t**) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    printf("Hello from the packed example application.\n\n");
    printf("arguments (%d):\n", count);
    for (int i = 0; i < count; i++) printf("  [%d] %s\n", i, utf8(arguments[i]).c_str());

    printf("\nmarkers:\n");
    for (const wchar_t* name : {L"BELVAK_ONEFILE_PARENT", L"BELVAK_ONEFILE_DIRECTORY", L"BELVAK_ORIGINAL_ARGV0",
                                L"BELVAK_ONEFILE_START"}) {
        printf("  %s = %s\n", utf8(name).c_str(), marker(name).c_str());
    }

    // The data files sit beside this program in the unpack directory.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring greeting = self;
    greeting = greeting.substr(0, greeting.rfind(L'\\')) + L"\\data\\greeting.txt";
    printf("\nrunning from %s\n", utf8(self).c_str());
    FILE* file = _wfopen(greeting.c_str(), L"rb");
    if (file == nullptr) {
        printf("data\\greeting.txt is missing\n");
        return 1;
    }
    char text[4096];
    size_t size = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[size] = 0;
    printf("data\\greeting.txt says: %s", text);
    return 0;
}
