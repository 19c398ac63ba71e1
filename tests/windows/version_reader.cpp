// Reads a file's version resource through the system (GetFileVersionInfoW and
// VerQueryValueW) and writes what it finds as "key=value" lines in UTF-8 to
// an output file: "none" when the file has no version resource.
//
// usage: quorlin-test-version-reader FILE OUTPUT
//
// A process of its own, started with standard handles that lead nowhere:
// under Wine the first version lookup may start the RPC service, which would
// otherwise inherit the test's output pipes and hold them open for good.
#include <windows.h>

#include <string>
#include <vector>

static std::string utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), out.data(), size, nullptr, nullptr);
    return out;
}

static std::string hex(DWORD value) {
    char text[16];
    wsprintfA(text, "%08lx", value);
    return text;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    std::string report;
    DWORD size = GetFileVersionInfoSizeW(argv[1], nullptr);
    std::vector<BYTE> block(size);
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, block.data())) {
        report = "none\n";
    } else {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), L"\\", (void**)&fixed, &length)) {
            report += "signature=" + hex(fixed->dwSignature) + "\n";
            report += "fileVersion=" + hex(fixed->dwFileVersionMS) + hex(fixed->dwFileVersionLS) + "\n";
            report += "productVersion=" + hex(fixed->dwProductVersionMS) + hex(fixed->dwProductVersionLS) + "\n";
            report += "fileType=" + hex(fixed->dwFileType) + "\n";
        }
        WORD* translation = nullptr;
        if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", (void**)&translation, &length) && length == 4) {
            report += "translation=" + hex((DWORD)translation[0] << 16 | translation[1]) + "\n";
        }
        for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
                                   L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
            wchar_t* value = nullptr;
            std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
            if (VerQueryValueW(block.data(), path.c_str(), (void**)&value, &length)) {
                report += utf8(key) + "=" + utf8(value) + "\n";
            }
        }
    }
    HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(out, report.data(), (DWORD)report.size(), &written, nullptr);
    CloseHandle(out);
    return 0;
}
