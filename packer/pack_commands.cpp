#include "pack_commands.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "app_scan.h"
#include "launcher_image.h"
#include "payload_reader.h"
#include "unpack_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorlin {

namespace fs = std::filesystem;

static std::string readWholeFile(const fs::path& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackError(std::string("cannot read the ") + what + " " + displayPath(path));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Written beside the target and renamed over it, so that a failure never
// leaves a half-written file at the output path.
static void writeFileAtomically(const fs::path& target, const std::string& bytes, bool executable = false) {
    fs::path temporary = target;
    temporary += ".partial";
    std::error_code error;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize)bytes.size());
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            throw PackError("cannot write " + displayPath(target));
        }
    }
    if (executable) {  // runnable straight from a Linux shell under Wine, too
        fs::permissions(temporary, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, error);
    }
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw PackError("cannot write " + displayPath(target) + ": " + error.message());
    }
}

// The application's name and unpack-directory template, checked; the name
// defaults to the output file's name.
struct Application {
    std::u16string name, unpackTemplate;
    size_t unpackDirectoryUnits;  // at most
};

static Application application(const CommandLine& line) {
    Application app;
    app.name = line.name.empty() ? defaultApplicationName(pathFromUtf8(line.output)) : toUtf16(line.name);
    checkApplicationName(app.name);
    app.unpackTemplate = line.unpackDir.empty() ? defaultUnpackTemplate(app.name) : toUtf16(line.unpackDir);
    app.unpackDirectoryUnits = checkUnpackTemplate(app.unpackTemplate);
    return app;
}

static std::string packFolder(const CommandLine& line, const Application& app) {
    std::vector<PackEntry> entries = scanApplication(pathFromUtf8(line.positionals[0]), pathFromUtf8(line.mainProgram));
    checkMainProgramFits(entries.front().name, app.unpackDirectoryUnits);
    PackOptions options = line.pack;
    if (!line.quiet) options.progress = terminalProgress();
    std::string payload = writePayload(entries, options);
    endProgressLine();
    return payload;
}

int createCommand(const CommandLine& line) {
    std::string payload = packFolder(line, application(line));
    writeFileAtomically(pathFromUtf8(line.output), payload);
    return 0;
}

static fs::path executablePath(const std::string& self) {
#ifdef _WIN32
    (void)self;
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    return fs::path(std::wstring(path, length));
#else
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? pathFromUtf8(self) : path;
#endif
}

static fs::path findStub(const CommandLine& line) {
    if (!line.stub.empty()) return pathFromUtf8(line.stub);
    if (const char* fromEnvironment = getenv("QUORLIN_STUB")) return pathFromUtf8(fromEnvironment);
    fs::path beside = executablePath(line.self).parent_path() / "quorlin-launcher.exe";
    if (fs::exists(beside)) return beside;
#ifdef QUORLIN_BUILT_STUB
    if (fs::exists(pathFromUtf8(QUORLIN_BUILT_STUB))) return pathFromUtf8(QUORLIN_BUILT_STUB);
#endif
    throw PackError("no launcher to copy: give --stub FILE or set QUORLIN_STUB (looked beside quorlin-pack for "
                    "quorlin-launcher.exe)");
}

int buildCommand(const CommandLine& line) {
    // Everything is checked before the long compression, so a wrong option
    // fails at once.
    Application app = application(line);
    LauncherContent content;
    content.unpackTemplate = app.unpackTemplate;
    content.console = line.console;
    if (line.version.wanted()) {
        VersionInfo version = line.version;
        version.originalFilename = toUtf8(pathFromUtf8(line.output).filename().u16string());
        version.internalName = toUtf8(app.name);
        content.version = versionResource(version);
    }
    fs::path stubPath = findStub(line);
    std::string stub = readWholeFile(stubPath, "launcher");
    if (!line.icon.empty()) content.ico = readWholeFile(pathFromUtf8(line.icon), "icon");
    readResources(stub);
    if (content.ico) iconResources(*content.ico, ResourceId{1, {}}, 0);
    content.payload = packFolder(line, app);
    LauncherImage image = buildLauncherImage(stub, content);
    if (image.replacedPayload) {
        fprintf(stderr, "quorlin-pack: note: %s already carried a payload; it is replaced\n",
                displayPath(stubPath).c_str());
    }
    writeFileAtomically(pathFromUtf8(line.output), image.bytes, true);
    return 0;
}

int templateCommand(const CommandLine& line) {
    writeFileAtomically(pathFromUtf8(line.output), unpackTemplateResource(application(line).unpackTemplate));
    return 0;
}

int listCommand(const CommandLine& line) {
    std::string payload = loadPayload(pathFromUtf8(line.positionals[0]));
    uint64_t files = 0, bytes = 0;
    readPayload(
        payload,
        [&](const EntryInfo& entry) {
            printf("%12" PRIu64 "  %08" PRIx32 "  %s\n", entry.size, entry.storedCrc, toUtf8(entry.name).c_str());
            files++;
            bytes += entry.size;
        },
        nullptr);
    printf("%" PRIu64 " files, %" PRIu64 " bytes, payload of %zu bytes\n", files, bytes, payload.size());
    return 0;
}

// What the launcher would refuse: a name must stay below its directory.
static fs::path extractedPath(const fs::path& root, const std::u16string& name) {
    fs::path path = root;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = std::min(name.find(u'\\', start), name.size());
        std::u16string component = name.substr(start, end - start);
        bool dotsOnly = component.find_first_not_of(u". ") == std::u16string::npos;
        if (component.empty() || (dotsOnly && component != u".") || component.find_first_of(u":/") != std::u16string::npos) {
            throw PackError("entry '" + toUtf8(name) + "' would leave the extraction folder; nothing of it is written");
        }
        path /= fs::path(component);
        start = end + 1;
    }
    return path;
}

int extractCommand(const CommandLine& line) {
    std::string payload = loadPayload(pathFromUtf8(line.positionals[0]));
    fs::path root = pathFromUtf8(line.output);
    fs::create_directories(root);
    std::ofstream out;
    fs::path current;
    readPayload(
        payload,
        [&](const EntryInfo& entry) {
            if (out.is_open()) out.close();
            current = extractedPath(root, entry.name);
            fs::create_directories(current.parent_path());
            out.open(current, std::ios::binary | std::ios::trunc);
            if (!out) throw PackError("cannot write " + displayPath(current));
        },
        [&](std::string_view data) {
            out.write(data.data(), (std::streamsize)data.size());
            if (!out) throw PackError("cannot write " + displayPath(current));
        });
    if (out.is_open()) out.close();
    return 0;
}

int verifyCommand(const CommandLine& line) {
    std::string payload = loadPayload(pathFromUtf8(line.positionals[0]));
    uint64_t files = 0, bytes = 0;
    EntryInfo current;
    uLong crc = 0;
    auto finishEntry = [&]() {
        if (files == 0) return;
        // Our writer stores 1 for data whose CRC-32 is 0; another writer may store 0.
        bool matches = current.storedCrc == (uint32_t)crc || (crc == 0 && current.storedCrc <= 1);
        if (!matches) {
            char detail[96];
            snprintf(detail, sizeof detail, "stored CRC-32 %08" PRIx32 ", data has %08lx", current.storedCrc, crc);
            throw PackError("entry '" + toUtf8(current.name) + "' is damaged: " + detail);
        }
    };
    readPayload(
        payload,
        [&](const EntryInfo& entry) {
            finishEntry();
            current = entry;
            crc = crc32(0, nullptr, 0);
            files++;
            bytes += entry.size;
        },
        [&](std::string_view data) { crc = crc32_z(crc, (const Bytef*)data.data(), data.size()); });
    finishEntry();
    if (files == 0) throw PackError("the payload carries no entries, so the launcher has nothing to start");
    printf("ok: %" PRIu64 " files, %" PRIu64 " bytes, every CRC-32 matches\n", files, bytes);
    return 0;
}

}  // namespace quorlin
