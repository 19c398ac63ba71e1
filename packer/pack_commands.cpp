#include "pack_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "../payload/entry_name.h"
#include "../payload/executable_bits.h"
#include "pack/app_scan.h"
#include "pack/build_identity.h"
#include "pack/depfile.h"
#include "pack/exclude_pattern.h"
#include "pack/fixed_arguments.h"
#include "pack/launcher_image.h"
#include "pack/linux_image.h"
#include "pack/output_file.h"
#include "pack/package_info.h"
#include "pack/payload_reader.h"
#include "pack/project_init.h"
#include "pack/splash_bitmap.h"
#include "pack/start_window.h"
#include "pack/unpack_dir.h"
#include "pe/main_program.h"
#include "os/system.h"
#include "pe/manifest.h"
#include "pe/packed_file.h"
#include "pe/pe_header.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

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
    app.unpackDirectoryUnits = checkUnpackTemplate(app.unpackTemplate, line.version.version);
    // A count to keep means nothing where old versions are never removed.
    if (line.keepVersions && !endsWithBuildId(app.unpackTemplate) && !line.quiet) {
        fprintf(stderr, "quorlin-pack: note: --keep-versions has no effect: only a template that ends in "
                        "\\{BUILD_ID} has old versions removed\n");
    }
    return app;
}

// What the launcher carries for this payload: the template with the
// packing-time variables replaced, and the application resource.
static void placeIdentity(const CommandLine& line, const Application& app, uint64_t identity,
                          std::u16string& unpackTemplate, std::string& applicationBytes) {
    unpackTemplate = replacePackingVariables(app.unpackTemplate, identity, line.version.version);
    uint32_t keep = endsWithBuildId(app.unpackTemplate) ? line.keepVersions.value_or(DEFAULT_KEEP_VERSIONS) : 0;
    applicationBytes = applicationResource(app.name, identity, keep);
}

// The folder's entries less those excluded, checked, and the output checked
// against every input before the long compression. An earlier output in the
// folder (one this packer wrote, told by its bytes) is left out and replaced;
// any other file there is refused as an output. The output is not written
// until the walk is over, so it is never among the files packed.
struct FolderScan {
    std::vector<PackEntry> entries;
    // What a build tool must watch: every file packed, and every folder not
    // left out, whose time changes when a file in it is added or removed.
    std::vector<fs::path> read;
    std::vector<std::pair<PackEntry, std::string>> excluded;  // each with the pattern that left it out
};

// The system an executable is for: the one --target names, else the main
// program's (an x86-64 ELF program or a script naming its interpreter runs
// on Linux; anything else must be a Windows program).
enum class Target { Windows, Linux };

static bool isLinuxProgram(std::string_view head) { return isElfFile(head) || head.substr(0, 2) == "#!"; }

static Target chooseTarget(const CommandLine& line, std::string_view mainHead) {
    if (!line.target.empty()) return line.target == "linux-x64" ? Target::Linux : Target::Windows;
    return isLinuxProgram(mainHead) ? Target::Linux : Target::Windows;
}

static FolderScan scanFolder(const CommandLine& line, const Application& app, const fs::path& output,
                             std::vector<NamedInput> inputs, bool executable) {
    fs::path folder = pathFromUtf8(line.positionals[0]);
    std::vector<ScannedFolder> folders;
    FolderScan scan;
    std::vector<PackEntry>& entries = scan.entries;
    for (const NamedInput& input : inputs) scan.read.push_back(input.path);
    entries = scanApplication(folder, pathFromUtf8(line.mainProgram), &folders);
    ExcludePatterns exclude(line.exclude);
    for (const ScannedFolder& scanned : folders) {
        if (scanned.name.empty() || !exclude.excludes(scanned.name)) scan.read.push_back(scanned.path);
    }
    if (const std::string* pattern = exclude.matching(entries.front().name)) {
        throw PackError("the main program '" + escapeName(entries.front().name) + "' is left out by --exclude '" +
                        escapeBytes(*pattern) + "'");
    }
    std::set<std::string> used;
    bool earlierOutput = false;
    std::error_code error;
    std::erase_if(entries, [&](const PackEntry& entry) {
        if (&entry == &entries.front()) return false;
        if (isTemporaryFileOf(output, entry.source)) return true;
        if (const std::string* pattern = exclude.matching(entry.name)) {
            used.insert(*pattern);
            scan.excluded.emplace_back(entry, *pattern);
            return true;
        }
        if (fs::equivalent(entry.source, output, error) &&
            (executable ? isPackedExecutable(output) : isPayloadFile(output))) {
            earlierOutput = true;
            return true;
        }
        return false;
    });
    for (const std::string& pattern : line.exclude) {
        if (!used.count(pattern)) {
            fprintf(stderr, "quorlin-pack: note: --exclude '%s' leaves out no file\n", escapeBytes(pattern).c_str());
        }
    }
    // Another output of an earlier build is packed like any file (it may be a
    // tool the application runs), but said, so that it is not carried by mistake.
    for (const PackEntry& entry : entries) {
        std::u16string name = foldCase(entry.name);
        if (&entry != &entries.front() && name.size() > 4 && name.compare(name.size() - 4, 4, u".EXE") == 0 &&
            isPackedExecutable(entry.source)) {
            fprintf(stderr, "quorlin-pack: note: %s is an executable packed by quorlin-pack, packed here as a file of "
                            "the application; --exclude leaves it out\n", escapeName(entry.name).c_str());
        }
    }
    checkMainProgramFits(entries.front().name, app.unpackDirectoryUnits);
    checkMainProgramStarts(entries.front().name, app.unpackTemplate);
    std::string head = programHead(entries.front().source);
    if (chooseTarget(line, head) == Target::Linux) {
        checkLinuxMainProgram(entries.front().source, head);
    } else {
        std::string note = checkMainProgram(entries.front().source);
        if (!note.empty()) fprintf(stderr, "quorlin-pack: note: %s\n", note.c_str());
    }
    for (const PackEntry& entry : entries) {
        inputs.push_back({entry.source, "a file of the application folder"});
        scan.read.push_back(entry.source);
    }
    // Only an output that may be written is said to be left out.
    checkOutputPath(output, inputs);
    std::error_code ignored;
    if (earlierOutput || isInside(fs::weakly_canonical(folder, ignored), fs::weakly_canonical(output, ignored))) {
        fprintf(stderr, "quorlin-pack: note: the output %s lies in the application folder; it is left out of what is "
                        "packed\n", displayPath(output).c_str());
    }
    return scan;
}

// Compresses the entries into out, with progress on a terminal.
struct Packing {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    PayloadWritten written;
    std::vector<EntryInfo> entries;  // as stored, for the entry index (when one is written)

    void run(const CommandLine& line, const std::vector<PackEntry>& folder, ByteSink& out, bool withEntryIndex,
             StreamIdentity* identity = nullptr) {
        PackOptions options = line.pack;
        if (identity) options.onStream = [identity](const char* data, size_t size) { identity->update(data, size); };
        if (!line.quiet && (line.progress || standardErrorIsTerminal())) {
            options.progress = progressReport(!standardErrorIsTerminal());
        }
        // A payload file carries the content checksum too, so that build can
        // bind an entry index to it later.
        options.contentChecksum = true;
        written = writePayload(folder, options, out, withEntryIndex ? &entries : nullptr);
        endProgressLine();
    }
};

// One line on success, so a script's log shows what was made; for an
// executable, which kind it is, and the launcher's share apart, so that the
// ratio is the compression's own.
static void printSummary(const CommandLine& line, const Packing& packed, const fs::path& output, uint64_t size,
                         const char* kind = nullptr) {
    if (line.quiet) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - packed.start).count();
    const PackProgress& totals = packed.written.totals;
    uint64_t payload = packed.written.size;
    double ratio = totals.bytesTotal > 0 ? 100.0 * (double)payload / (double)totals.bytesTotal : 100.0;
    std::string made = kind ? std::string(kind) + " program, " : "";
    char launcher[64] = "";
    if (kind) snprintf(launcher, sizeof launcher, ", %" PRIu64 " bytes in all with the launcher", size);
    fprintf(stderr, "quorlin-pack: %s: %s%zu files, %" PRIu64 " bytes in, payload %" PRIu64 " bytes (%.1f%%)%s, %.1f s\n",
            displayPath(output).c_str(), made.c_str(), totals.filesTotal, totals.bytesTotal, payload, ratio, launcher,
            seconds);
}

// --depfile, after the output: the output is then dated after every input it
// read, since one written inside the application folder has just changed the
// folder's time, and a build tool would take the output for stale at once.
static void writeDepfile(const CommandLine& line, const fs::path& output, const std::vector<fs::path>& read) {
    if (line.depfile.empty()) return;
    fs::last_write_time(output, fs::file_time_type::clock::now());
    std::vector<fs::path> inputs = read;
    if (!line.projectFile.empty()) inputs.insert(inputs.begin(), line.projectFile);
    writeDependencyFile(pathFromUtf8(line.depfile), output, inputs);
}

int createCommand(const CommandLine& line) {
    fs::path output = pathFromUtf8(line.output);
    Packing packing;
    FolderScan scan = scanFolder(line, application(line), output, {}, false);
    OutputFile file(output, false);
    // The payload carries its content checksum (run writes it always), so
    // that template can bind an entry index to it later; none is written now.
    packing.run(line, scan.entries, file, false);
    file.commit();
    writeDepfile(line, output, scan.read);
    printSummary(line, packing, output, file.size());
    return 0;
}

static fs::path findStub(const CommandLine& line, Target target) {
    if (!line.stub.empty()) return pathFromUtf8(line.stub);
    bool forLinux = target == Target::Linux;
    const char* variable = forLinux ? "QUORLIN_LINUX_STUB" : "QUORLIN_STUB";
    if (const char* fromEnvironment = getenv(variable)) return pathFromUtf8(fromEnvironment);
    fs::path beside =
        runningProgram(line.self).parent_path() / (forLinux ? "quorlin-launcher-linux" : "quorlin-launcher.exe");
    if (fs::exists(beside)) return beside;
#ifdef QUORLIN_BUILT_STUB
    if (!forLinux && fs::exists(pathFromUtf8(QUORLIN_BUILT_STUB))) return pathFromUtf8(QUORLIN_BUILT_STUB);
#endif
#ifdef QUORLIN_BUILT_LINUX_STUB
    if (forLinux && fs::exists(pathFromUtf8(QUORLIN_BUILT_LINUX_STUB))) return pathFromUtf8(QUORLIN_BUILT_LINUX_STUB);
#endif
    throw PackError(std::string("no launcher to copy: give --stub FILE or set ") + variable + " (there is no " +
                    displayPath(beside) + ")");
}

// The launcher for the target, checked before the long compression, so that a
// wrong stub fails at once; an input the output may not be.
static std::string loadStub(const CommandLine& line, const fs::path& output, Target target, fs::path& stubPath,
                            std::vector<NamedInput>& inputs) {
    stubPath = findStub(line, target);
    inputs.push_back({stubPath, "the launcher"});
    checkOutputPath(output, inputs);  // at once, before the launcher is read
    std::string stub = readWholeFile(stubPath, "launcher");
    if (target == Target::Linux) {
        bool replaced = false;
        linuxLauncherBytes(stub, &replaced);
        if (!line.quiet && !line.icon.empty()) {
            fprintf(stderr, "quorlin-pack: note: --icon has no effect on a Linux executable\n");
        }
        if (!line.quiet && line.version.wanted()) {
            fprintf(stderr, "quorlin-pack: note: the version fields have no effect on a Linux executable\n");
        }
    } else {
        readResources(stub);
    }
    return stub;
}

// The main program's kind, unless the build forces one: a console program
// packed as a windowed one would lose its console and its caller's wait.
static bool isConsoleKind(const CommandLine& line, const std::string& mainHead) {
    return line.console || (!line.windowed && programSubsystem(mainHead) == SUBSYSTEM_WINDOWS_CONSOLE);
}

// The name of the manifest Windows reads for a program that carries none of
// its own: the program's name and ".manifest", in its folder.
static bool isManifestBeside(const std::u16string& name, const std::u16string& mainName) {
    return foldCase(name) == foldCase(mainName + u".manifest");
}

// The level the executable asks for: --execution-level, else the main
// program's own (from the manifest beside it when it carries none). Windows
// refuses to start a program that asks for more rights than its parent has
// (error 740), and only the launcher, which the user starts, can be
// elevated; the child inherits its rights.
// What only a Windows executable can do: ask for rights when it starts (a
// Linux one runs with those of whoever starts it), and show a splash image.
static void refuseWindowsOnlyOptions(const CommandLine& line, Target target) {
    if (target == Target::Linux && !line.executionLevel.empty()) {
        throw PackError("--execution-level is for Windows executables; a Linux one runs with the rights of whoever "
                        "starts it");
    }
    if (target == Target::Linux && !line.splash.empty()) {
        throw PackError("--splash is for Windows executables; the Linux launcher shows no window");
    }
}

static ExecutionLevel executionLevel(const CommandLine& line, std::string_view mainImage, const std::u16string& mainName,
                                     const std::optional<std::string>& manifestBeside) {
    std::optional<ExecutionLevel> given;
    if (!line.executionLevel.empty()) given = executionLevelNamed(line.executionLevel);
    std::string program = "the main program '" + escapeName(mainName) + "'";
    ManifestRights rights;
    try {
        std::optional<ManifestRights> carried = programRights(mainImage);
        if (carried) {
            rights = *carried;
        } else if (manifestBeside) {
            rights = readManifestRights(*manifestBeside);
            program = "the main program '" + escapeName(mainName) + "' (its manifest beside it)";
        }
    } catch (const PackError& error) {
        if (!given) {
            fprintf(stderr, "quorlin-pack: note: cannot read the resources of %s (%s); the executable asks for "
                            "asInvoker (--execution-level sets the level)\n", program.c_str(), error.what());
        }
        return given.value_or(ExecutionLevel::AsInvoker);
    }
    if (!rights.fault.empty()) {
        if (!given) {
            throw PackError("the manifest of " + program + " is not well formed (" + rights.fault + "): Windows would "
                            "refuse to start it; correct it, or give --execution-level to pack it as it is");
        }
        fprintf(stderr, "quorlin-pack: note: the manifest of %s is not well formed (%s): Windows will refuse to start "
                        "it\n", program.c_str(), rights.fault.c_str());
    }
    if (rights.uiAccess) {
        fprintf(stderr, "quorlin-pack: note: %s asks for uiAccess, which the executable does not ask for: Windows may "
                        "refuse to start it from the launcher (error 740)\n", program.c_str());
    }
    if (!given && rights.level != ExecutionLevel::AsInvoker && !line.quiet) {
        fprintf(stderr, "quorlin-pack: note: %s asks for %s, so the executable does too: Windows asks the user for "
                        "elevation when it starts (--execution-level sets another level)\n", program.c_str(),
                executionLevelName(rights.level));
    }
    return given.value_or(rights.level);
}

static const char* kindName(const LauncherContent& content, Target target) {
    if (target == Target::Linux) return "a Linux";
    return content.console ? "a console" : "a windowed";
}

static void noteStub(const fs::path& stubPath, const std::string& stub, bool replacedPayload) {
    if (replacedPayload) {
        fprintf(stderr, "quorlin-pack: note: %s already carried a payload; it is replaced\n",
                displayPath(stubPath).c_str());
    }
    if (!isElfFile(stub) && carriesSignature(stub)) {
        fprintf(stderr, "quorlin-pack: note: %s is signed; the output carries no signature and must be signed again\n",
                displayPath(stubPath).c_str());
    }
}

// build --payload: a payload file that create wrote, checked as verify
// checks it, with its entry index when the payload carries its content
// checksum. It is held whole: such payloads come from a build system.
static int buildFromPayloadFile(const CommandLine& line, const Application& app, const fs::path& output,
                                LauncherContent& content, std::vector<NamedInput> inputs) {
    Packing packing;
    fs::path file = pathFromUtf8(line.payload);
    inputs.push_back({file, "the payload file"});
    checkOutputPath(output, inputs);
    content.payload = loadPayload(file);
    // The main program whole, and a manifest beside it, for the level.
    std::string mainImage;
    std::optional<std::string> manifestBeside;
    std::u16string mainName;
    size_t entriesSeen = 0;
    bool inManifest = false;
    VerifiedPayload verified = verifyPayload(  // refuses a payload without entries
        content.payload, app.unpackDirectoryUnits,
        [&](const EntryInfo& entry) {
            if (++entriesSeen == 1) mainName = entry.name;
            inManifest = entriesSeen > 1 && isManifestBeside(entry.name, mainName);
            if (inManifest) manifestBeside.emplace();
        },
        [&](std::string_view data) {
            if (entriesSeen == 1) mainImage += data;
            if (inManifest) *manifestBeside += data;
        });
    checkMainProgramStarts(verified.entries.front().name, app.unpackTemplate);
    // The files' modes are not in a payload: only the main program is made
    // executable on Linux.
    Target target = chooseTarget(line, verified.mainHead);
    if (target == Target::Windows) {
        content.executionLevel = executionLevel(line, mainImage, verified.entries.front().name, manifestBeside);
    }
    refuseWindowsOnlyOptions(line, target);
    fs::path stubPath;
    std::string stub = loadStub(line, output, target, stubPath, inputs);
    packing.written.totals.filesTotal = verified.files;
    packing.written.totals.bytesTotal = verified.bytes;
    packing.written.size = content.payload.size();
    content.console = isConsoleKind(line, verified.mainHead);
    try {
        content.entryIndex = encodeEntryIndex(content.payload, verified.entries);
    } catch (const PackError&) {
        fprintf(stderr, "quorlin-pack: note: %s has no content checksum (an older create wrote it), so the "
                "executable carries no entry index; create it again for faster starts\n", displayPath(file).c_str());
    }
    std::u16string unpackTemplate;
    content.application.emplace();
    placeIdentity(line, app, verified.identity, unpackTemplate, *content.application);
    content.unpackTemplate = unpackTemplate;
    LauncherImage image = target == Target::Linux ? buildLinuxImage(stub, content) : buildLauncherImage(stub, content);
    noteStub(stubPath, stub, image.replacedPayload);
    writeOutputFile(output, image.bytes, true);
    std::vector<fs::path> read;
    for (const NamedInput& input : inputs) read.push_back(input.path);
    writeDepfile(line, output, read);
    printSummary(line, packing, output, image.bytes.size(), kindName(content, target));
    return 0;
}

// build --dry-run: what would be packed and what --exclude leaves out, on
// standard output, after every check a real build makes before compressing.
static int printDryRun(const CommandLine& line, const Application& app, const FolderScan& scan,
                       const LauncherContent& content, const char* kind) {
    uint64_t bytes = 0;
    for (const PackEntry& entry : scan.entries) {
        uint64_t size = fs::file_size(entry.source);
        bytes += size;
        printf("%12" PRIu64 "  %s\n", size, escapeName(entry.name).c_str());
    }
    for (const auto& [entry, pattern] : scan.excluded) {
        printf("left out  %s  (--exclude '%s')\n", escapeName(entry.name).c_str(), escapeBytes(pattern).c_str());
    }
    // The template as given: {BUILD_ID} is known only once the payload is.
    std::string rights;  // said only when the executable asks for more than the user's own
    if (content.executionLevel && *content.executionLevel != ExecutionLevel::AsInvoker) {
        rights = std::string(" asking for ") + executionLevelName(*content.executionLevel) + ",";
    }
    printf("%zu files, %" PRIu64 " bytes; %s program%s unpacking into %s; nothing written to %s\n", scan.entries.size(),
           bytes, kind, rights.c_str(), escapeName(app.unpackTemplate).c_str(),
           displayPath(pathFromUtf8(line.output)).c_str());
    return 0;
}

int buildCommand(const CommandLine& line) {
    fs::path output = pathFromUtf8(line.output);
    // The options are checked before any file is read.
    Application app = application(line);
    LauncherContent content;
    for (const std::string& argument : line.arguments) content.fixedArguments.push_back(toUtf16(argument));
    checkFixedArguments(content.fixedArguments, app.unpackDirectoryUnits);
    content.startWindow = startWindowResource(
        line.noProgress, line.progressText ? std::optional<std::u16string>(toUtf16(*line.progressText)) : std::nullopt);
    if (line.version.wanted()) {
        VersionInfo version = line.version;
        version.originalFilename = toUtf8(output.filename().u16string());
        version.internalName = toUtf8(app.name);
        content.version = versionResource(version);
    }
    std::vector<NamedInput> inputs;
    if (!line.icon.empty()) inputs.push_back({pathFromUtf8(line.icon), "the icon"});
    if (!line.splash.empty()) inputs.push_back({pathFromUtf8(line.splash), "the splash image"});
    checkOutputPath(output, inputs);  // at once, before any file is read
    if (!line.icon.empty()) content.ico = readWholeFile(pathFromUtf8(line.icon), "icon");
    if (!line.splash.empty()) {
        fs::path image = pathFromUtf8(line.splash);
        std::string bytes = readWholeFile(image, "splash image");
        try {
            content.splash = splashResource(bytes);
        } catch (const PackError& error) {
            throw PackError(displayPath(image) + ": " + error.what());
        }
    }
    if (content.ico) {
        try {
            iconResources(*content.ico, ResourceId{1, {}}, 0);
        } catch (const PackError& error) {
            throw PackError(displayPath(pathFromUtf8(line.icon)) + ": " + error.what());
        }
    }
    if (!line.payload.empty()) return buildFromPayloadFile(line, app, output, content, inputs);
    // The main program's first bytes choose the launcher; a missing one is
    // reported by the folder's scan.
    fs::path mainPath = pathFromUtf8(line.positionals[0]) / pathFromUtf8(line.mainProgram);
    Target target = chooseTarget(line, programHead(mainPath));
    fs::path stubPath;
    std::string stub = loadStub(line, output, target, stubPath, inputs);
    Packing packing;
    FolderScan scan = scanFolder(line, app, output, inputs, true);
    const std::vector<PackEntry>& entries = scan.entries;
    content.console = isConsoleKind(line, programHead(entries.front().source));
    refuseWindowsOnlyOptions(line, target);
    if (target == Target::Windows) {
        std::optional<std::string> manifestBeside;
        for (const PackEntry& entry : entries) {
            if (&entry != &entries.front() && isManifestBeside(entry.name, entries.front().name)) {
                manifestBeside = readWholeFile(entry.source, "manifest");
            }
        }
        content.executionLevel = executionLevel(line, FileBytes(entries.front().source, "main program").view(),
                                                entries.front().name, manifestBeside);
    }
    if (line.dryRun) return printDryRun(line, app, scan, content, kindName(content, target));
    content.executableBits = executableBitsRecord(entries);
    OutputFile file(output, true);
    // Placeholders: the template and the application resource name the build
    // identity, known once the payload is written, and follow it in the file.
    content.unpackTemplate = app.unpackTemplate;
    content.application.emplace();
    auto write = target == Target::Linux ? writeLinuxLauncher : writeLauncher;
    bool replacedPayload = write(file, stub, content, [&](ByteSink& sink) {
        StreamIdentity identity;
        packing.run(line, entries, sink, true, &identity);
        PayloadBinding binding{packing.written.size, packing.written.contentChecksum.value()};
        StreamedPayload streamed{packing.written.size, encodeEntryIndex(binding, packing.entries), u"", ""};
        placeIdentity(line, app, identity.digest(), *streamed.unpackTemplate, *streamed.application);
        return streamed;
    });
    noteStub(stubPath, stub, replacedPayload);
    file.commit();
    writeDepfile(line, output, scan.read);
    printSummary(line, packing, output, file.size(), kindName(content, target));
    return 0;
}

// A template that names {BUILD_ID} (the default does) needs the payload it
// is made for; so does the application resource.
int templateCommand(const CommandLine& line) {
    fs::path output = pathFromUtf8(line.output);
    checkOutputPath(output, {});
    Application app = application(line);
    std::u16string unpackTemplate;
    std::string applicationBytes, index;
    if (!line.payload.empty()) {
        fs::path file = pathFromUtf8(line.payload);
        FileBytes bytes(file, "file");
        std::string_view payload = packageOf(bytes.view(), file).payload;
        std::vector<EntryInfo> entries;
        placeIdentity(line, app, buildIdentity(payload, &entries), unpackTemplate, applicationBytes);
        if (!line.indexOutput.empty()) {
            index = encodeEntryIndex(payload, entries);  // refused for a frame without its content checksum
        }
    } else {
        unpackTemplate = replacePackingVariables(app.unpackTemplate, 0, line.version.version);
        // Two identities give two texts only when the template names {BUILD_ID}.
        if (unpackTemplate != replacePackingVariables(app.unpackTemplate, 1, line.version.version)) {
            throw PackError("the unpack-directory template uses {BUILD_ID}: give --payload FILE, the payload it is for");
        }
        if (!line.applicationOutput.empty() || !line.indexOutput.empty()) {
            throw PackError("--application-out and --index-out need --payload FILE");
        }
    }
    writeOutputFile(output, unpackTemplateResource(unpackTemplate), false);
    if (!line.applicationOutput.empty()) {
        writeOutputFile(pathFromUtf8(line.applicationOutput), applicationBytes, false);
    }
    if (!line.indexOutput.empty()) writeOutputFile(pathFromUtf8(line.indexOutput), index, false);
    return 0;
}

// From the entry index when the file carries a usable one, without decoding;
// otherwise from the payload stream.
int listCommand(const CommandLine& line) {
    fs::path file = pathFromUtf8(line.positionals[0]);
    FileBytes image(file, "file");  // read once: the header and identity come from it too
    Package package = packageOf(image.view(), file);
    std::string_view payload = package.payload;
    uint64_t files = 0, bytes = 0;
    auto print = [&](const EntryInfo& entry) {
        if (line.json) {
            printf("%s\n  {\"name\": %s, \"size\": %" PRIu64 ", \"crc\": \"%08" PRIx32 "\"}", files ? "," : "",
                   jsonString(entry.name).c_str(), entry.size, entry.storedCrc);
        } else {
            printf("%12" PRIu64 "  %08" PRIx32 "  %s\n", entry.size, entry.storedCrc, escapeName(entry.name).c_str());
        }
        files++;
        bytes += entry.size;
    };
    std::optional<std::vector<EntryInfo>> indexed;
    if (package.entryIndex) {
        try {
            indexed = readEntryIndex(*package.entryIndex, payload);
        } catch (const PackError& error) {
            fprintf(stderr, "quorlin-pack: note: %s; listing from the payload\n", error.what());
        }
    }
    if (line.json) printf("{%s, \"entries\": [", packageInfoJson(packageInfoOf(image.view(), package)).c_str());
    if (indexed) {
        for (const EntryInfo& entry : *indexed) print(entry);
    } else {
        readPayload(payload, print, nullptr);
    }
    // An executable's identity is the one its launcher records; a payload
    // file's is computed.
    std::optional<uint64_t> carried = carriedBuildIdentity(package.resources);
    std::string build = buildIdentityText(carried ? *carried : buildIdentity(payload));
    std::optional<std::vector<std::u16string>> arguments = carriedFixedArguments(package.resources);
    if (line.json) {
        printf("\n], \"files\": %" PRIu64 ", \"bytes\": %" PRIu64 "}\n", files, bytes);
    } else {
        // After the entries, and the totals stay the last line.
        for (size_t i = 0; arguments && i < arguments->size(); i++) {
            printf("fixed argument %zu: '%s'\n", i + 1, escapeName((*arguments)[i]).c_str());
        }
        printf("%" PRIu64 " files, %" PRIu64 " bytes, payload of %zu bytes, build %s\n", files, bytes, payload.size(),
               build.c_str());
    }
    return 0;
}

int infoCommand(const CommandLine& line) {
    PackageInfo info = readPackageInfo(pathFromUtf8(line.positionals[0]));
    if (line.json) printf("{%s}\n", packageInfoJson(info).c_str());
    else fputs(packageInfoText(info).c_str(), stdout);
    return 0;
}

// The launcher's own rules: a name it would refuse is not written here either.
static fs::path extractedPath(const fs::path& root, const std::u16string& name) {
    if (!isUnpackableName(name.c_str())) {
        throw PackError("entry '" + escapeName(name) + "' would leave the extraction folder or names a device; the "
                        "launcher refuses it, and nothing of it is written");
    }
    fs::path path = root;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = std::min(name.find_first_of(u"\\/", start), name.size());
        path /= fs::path(name.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

// Nothing is written through a link: one on the way below the destination,
// or at the file's own name, is refused by its name. The destination itself
// may be reached through links, as the launcher's unpack directory may.
static void refuseLinksOnTheWay(const fs::path& root, const fs::path& file) {
    fs::path at = root;
    for (const fs::path& part : file.lexically_relative(root)) {
        at /= part;
        if (isLink(at)) {
            throw PackError("cannot write " + displayPath(file) + ": " + displayPath(at) +
                            " is a link, and extract writes nothing through a link");
        }
    }
}

// One extracted file. A name that is taken gets a complete new file renamed
// over it, as the launcher does: a file with other names (a hard link) is
// never written through, nor a link no check can see (under Wine a link to a
// file looks like a plain file).
class ExtractedFile {
public:
    void open(const fs::path& root, const fs::path& path) {
        close();
        path_ = path;
        refuseLinksOnTheWay(root, path_.parent_path());
        fs::create_directories(path_.parent_path());
        refuseLinksOnTheWay(root, path_);
        std::error_code error;
        writing_ = path_;
        for (int attempt = 0; fs::exists(fs::symlink_status(writing_, error)); attempt++) {
            writing_ = path_.parent_path() / (".quorlin-extract-" + std::to_string(attempt) + ".tmp");
        }
        out_.open(writing_, std::ios::binary | std::ios::trunc);
        if (!out_) throw PackError("cannot write " + displayPath(path_) + ": " + strerror(errno));
    }
    void write(std::string_view data) {
        out_.write(data.data(), (std::streamsize)data.size());
        if (!out_) throw PackError("cannot write " + displayPath(path_) + ": " + strerror(errno));
    }
    void close() {
        if (!out_.is_open()) return;
        out_.close();
        if (!out_) throw PackError("cannot write " + displayPath(path_) + ": " + strerror(errno));
        if (writing_ == path_) return;
        std::error_code error;
        fs::rename(writing_, path_, error);
        if (error) {
            fs::remove(writing_, error);
            throw PackError("cannot replace " + displayPath(path_) + " (a folder or a file in use?)");
        }
    }
    ~ExtractedFile() {
        if (!out_.is_open()) return;
        out_.close();
        std::error_code error;
        if (writing_ != path_) fs::remove(writing_, error);  // a failed extraction leaves no new file behind
    }

private:
    std::ofstream out_;
    fs::path path_, writing_;
};

// Each extracted file from the staging folder to its place below root, when
// root already exists: first every name is checked (no link on the way or at
// the name, no folder where the file goes), then each file is renamed over
// whatever file has its name, so nothing is written through a link or into
// a file's other names, and the other files there stay.
static void moveInto(const fs::path& staging, const fs::path& root, const std::vector<EntryInfo>& entries) {
    for (const EntryInfo& entry : entries) {
        fs::path to = extractedPath(root, entry.name);
        refuseLinksOnTheWay(root, to);
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(to, error))) {
            throw PackError("cannot write " + displayPath(to) + ": it is a folder");
        }
    }
    for (const EntryInfo& entry : entries) {
        fs::path to = extractedPath(root, entry.name);
        fs::create_directories(to.parent_path());
        fs::rename(extractedPath(staging, entry.name), to);
    }
}

// All or nothing: the entries go into a fresh folder, which is put in place
// only once every name and CRC-32 has been checked; a failure leaves neither
// a half tree nor the folders made for it. A missing destination is the
// fresh folder renamed; an existing one (it may be reached through links) is
// filled from a fresh folder inside it. One that holds files is refused
// unless --force: then each extracted file replaces the file of its name and
// the others stay, so that nothing a user keeps there is ever deleted.
// The executable bits the file carries, given to the extracted files where
// the system has them (the launcher does the same); the main program always
// has them.
static void markExecutables(const fs::path& root, const std::vector<EntryInfo>& entries, const Package& package) {
    std::optional<std::string_view> carried = carriedRcdata(package.resources, EXECUTABLE_BITS_RESOURCE_ID);
    ExecutableBits record{};
    bool usable = carried && parseExecutableBits((const uint8_t*)carried->data(), carried->size(), &record) &&
                  record.entryCount == entries.size();
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0 && (!usable || !isExecutableEntry(&record, (uint32_t)i))) continue;
        makeExecutable(extractedPath(root, entries[i].name));
    }
}

int extractCommand(const CommandLine& line) {
    FileBytes bytes(pathFromUtf8(line.positionals[0]), "file");
    Package package = packageOf(bytes.view(), pathFromUtf8(line.positionals[0]));
    std::string_view payload = package.payload;
    fs::path root = pathFromUtf8(line.output);
    std::error_code error;
    fs::file_status status = fs::status(root, error);
    bool exists = fs::exists(status);
    if (exists && !fs::is_directory(status)) {
        throw PackError("the extraction folder " + displayPath(root) + " exists and is not a folder");
    }
    if (exists && !fs::is_empty(root, error) && !line.force) {
        throw PackError("the extraction folder " + displayPath(root) + " is not empty; --force writes the extracted "
                        "files into it");
    }
    fs::path absolute = fs::absolute(root);
    fs::path made = absolute;  // the outermost folder this run makes, removed again on failure
    while (!exists && !fs::exists(made.parent_path(), error) && made.has_relative_path()) made = made.parent_path();
    try {
        fs::create_directories(absolute.parent_path());
        TemporaryFolder staging(exists ? absolute / ".quorlin-extract" : absolute);
        ExtractedFile file;
        VerifiedPayload verified = verifyPayload(
            payload, 0, [&](const EntryInfo& entry) { file.open(staging.path(), extractedPath(staging.path(), entry.name)); },
            [&](std::string_view data) { file.write(data); });
        file.close();
        markExecutables(staging.path(), verified.entries, package);
        if (exists) moveInto(staging.path(), root, verified.entries);
        else staging.commit();
        if (!line.quiet) {
            fprintf(stderr, "quorlin-pack: %s: %" PRIu64 " files, %" PRIu64 " bytes, every CRC-32 checked\n",
                    displayPath(root).c_str(), verified.files, verified.bytes);
        }
    } catch (...) {
        if (!exists) fs::remove_all(made, error);
        throw;
    }
    return 0;
}

int verifyCommand(const CommandLine& line) {
    fs::path file = pathFromUtf8(line.positionals[0]);
    FileBytes bytes(file, "file");
    Package package = packageOf(bytes.view(), file);
    VerifiedPackage verified = verifyPackage(package);
    std::string manifest;
    if (verified.executionLevel) {
        manifest = std::string("; the manifest is well formed and asks for ") + executionLevelName(*verified.executionLevel);
    }
    printf("ok: %" PRIu64 " files, %" PRIu64 " bytes, every CRC-32 matches and the launcher accepts every name%s%s%s\n",
           verified.payload.files, verified.payload.bytes, package.entryIndex ? "; the entry index matches too" : "",
           verified.fixedArguments ? "; the fixed arguments can be used" : "", manifest.c_str());
    return 0;
}

// The file is written whole or not at all, and an existing one (a project's
// own settings, perhaps edited by hand) is replaced only when asked.
int initCommand(const CommandLine& line, const std::vector<ProjectKey>& keys) {
    const fs::path file = PROJECT_FILE_NAME;
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::not_found && !line.force) {
        throw PackError(std::string(PROJECT_FILE_NAME) + " is already here; --force replaces it");
    }
    std::string text = initialProjectFile(pathFromUtf8(line.positionals[0]), line.positionals[0], keys);
    checkOutputPath(file, {});
    OutputFile output(file, false);
    output.write(text.data(), text.size());
    output.commit();
    fprintf(stderr, "quorlin-pack: wrote %s; quorlin-pack build packs it\n", PROJECT_FILE_NAME);
    return 0;
}

}  // namespace quorlin
