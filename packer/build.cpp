// quorlin-pack build: a copy of the launcher that carries the application
// folder (or a payload file that create wrote), with the resources that tell
// the launcher how to unpack and start it. Its options may come from a
// project file (project_settings.h).
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "application_options.h"
#include "build_launcher.h"
#include "command.h"
#include "fixed_argument_option.h"
#include "folder_options.h"
#include "folder_packing.h"
#include "option_checks.h"
#include "notices.h"
#include "pack/build_identity.h"
#include "pack/fixed_arguments.h"
#include "pack/launcher_image.h"
#include "pack/linux_image.h"
#include "pack/output_file.h"
#include "pack/payload_check.h"
#include "pack/payload_reader.h"
#include "pack/splash_bitmap.h"
#include "pack/start_window.h"
#include "pack/unpack_dir.h"
#include "pe/main_program.h"
#include "pe/manifest.h"
#include "pe/pe_resources.h"
#include "pe/version_resource.h"
#include "project_settings.h"
#include "text/display_text.h"
#include "usage_error.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

struct BuildOptions {
    FolderOptions folder;
    ApplicationOptions application;
    FixedArguments arguments;
    std::string payload;  // a payload create wrote, packed instead of the folder
    std::string config;   // the project file named
    bool dryRun = false;  // list what would be packed, write nothing
    bool console = false, windowed = false;  // neither: the main program's kind
    bool noProgress = false;                 // the launcher shows no progress window
    std::optional<std::string> progressText;  // the progress window's line
    std::string executionLevel;               // empty: the main program's
    VersionInfo version;                      // the file version is the application's
    std::string splash, icon, stub;
    std::string linuxStub;  // the launcher for a Linux executable; --stub is then the Windows one
    std::string target;  // "linux-x64" or "windows-x64"; empty: the main program's
    fs::path projectFile;  // the project file read, if any (an input too, named first in the depfile)
    std::string notices;   // where to write the launcher's third-party notices; empty: nowhere
};

void addOptions(CLI::App& build, BuildOptions& o, CommandContext& context) {
    build.description(
        "usage: quorlin-pack build APP_DIR -m RELPATH -o APP.exe [options]\n"
        "       quorlin-pack build --payload FILE -o APP.exe [options]\n"
        "       quorlin-pack build [--config FILE] [options]\n\n"
        "Writes APP.exe: a copy of the launcher that carries every file below APP_DIR\n"
        "(or the payload that create wrote): a Windows executable, or a Linux one for\n"
        "an ELF or #! main program or --target linux-x64. Missing folders of the\n"
        "output are made. Empty folders are not carried. A stub that\n"
        "already carries a payload has it replaced. An APP.exe inside APP_DIR is left\n"
        "out of what is packed. Without APP_DIR or --payload, the options come from\n"
        "quorlin.toml in the current folder (or --config FILE), each under its own name\n"
        "(app for APP_DIR); those given here win over the file's.");
    addFolderOptions(build, o.folder,
                     "the executable to write; written whole or not at all. It may not be one of the inputs, a "
                     "folder, a device or a Windows device name",
                     false);
    build.add_flag("--dry-run", o.dryRun,
                   "check everything and list what would be packed (size and name), what --exclude leaves out, "
                   "the kind of program and its unpack directory; write nothing");
    build.add_option("--payload", o.payload,
                     "pack a payload that create wrote instead of APP_DIR; its first entry is the main program")
        ->type_name("FILE");
    addFixedArgumentOption(build, o.arguments, context,
                           "an argument the main program gets before the user's own (repeat it, in order); "
                           "{APP_DIR} in it stands for the unpack directory, and no other '{' is taken: --arg "
                           "'{APP_DIR}\\app\\main.js' for node.exe; --arg=VALUE for a value that begins with '-'");
    build.add_option("--name", o.application.name,
                     "the application's name, one folder name (default: the output file's name without .exe)")
        ->check(notEmpty)
        ->type_name("NAME");
    addUnpackDirOptions(build, o.application);
    CLI::Option* console = build.add_flag("--console", o.console,
                   "a console program: a shell waits for it and sees its exit code, and the application shares "
                   "the console (default: the main program's own kind)");
    build.add_flag("--windowed", o.windowed,
                   "a windowed (GUI) program, with no console of its own (default: the main program's own kind)")
        ->excludes(console);
    build.add_option("--execution-level", o.executionLevel,
                     "the rights Windows asks the user for when the executable starts, which the application "
                     "then has (default: what the main program's manifest asks for)")
        ->transform(CLI::IsMember(executionLevelNames(), CLI::ignore_case))
        ->type_name("LEVEL");
    addFileVersionOptions(build, o.application,
                          "the file and product version of the version resource that Windows shows in the file's "
                          "properties, and the value of {VERSION}");
    auto text = [&](const char* name, std::optional<std::string>& field, const char* help) {
        return build.add_option_function<std::string>(name, [&field](const std::string& value) { field = value; }, help)
            ->type_name("TEXT");
    };
    text("--company", o.version.company, "the version resource's company name");
    text("--product", o.version.product, "its product name");
    text("--description", o.version.description, "its file description");
    text("--copyright", o.version.copyright,
         "its copyright; without any of these options the executable has no version resource");
    build.add_option("--progress-text", o.progressText,
                     "the line the progress window of a slow first start shows (default: \"Preparing NAME for its "
                     "first start...\")")
        ->check(notEmpty)
        ->type_name("TEXT");
    build.add_flag("--no-progress", o.noProgress,
                   "show no progress window, however long a windowed program's first start takes");
    build.add_option("--splash", o.splash,
                     "show this image (PNG with transparency, or BMP) at once on every start, until the "
                     "application's first window shows; a slow first start draws its progress on it")
        ->type_name("FILE");
    build.add_option("--icon", o.icon, "replace the launcher's icon with the icons of this .ico file")
        ->type_name("FILE.ico");
    build.add_option("--target", o.target,
                     "the system the executable is for: linux-x64 or windows-x64 (default: the main program's, "
                     "an x86-64 ELF program or a #! script for Linux, else Windows)")
        ->check(CLI::IsMember({"linux-x64", "windows-x64"}))
        ->type_name("SYSTEM");
    build.add_option("--stub", o.stub,
                     "the launcher to copy (default: $QUORLIN_STUB, else quorlin-launcher.exe beside quorlin-pack or in "
                     "../lib/quorlin/ from it, else, on Linux, the one built with it; for Linux, "
                     "$QUORLIN_LINUX_STUB, else quorlin-launcher-linux in the same places)")
        ->type_name("FILE");
    build.add_option("--notices", o.notices,
                     "also write the third-party notices the executable must carry for its launcher's "
                     "libraries (as `quorlin-pack notices` does for its system)")
        ->type_name("FILE");
    build.add_option("--linux-stub", o.linuxStub,
                     "the launcher to copy when the executable is for Linux; --stub is then the one for Windows, "
                     "so that one command line serves a main program of either system (as quorlin_add_launcher's)")
        ->type_name("FILE");
    build.add_option("--config", o.config,
                     "read the options from this project file (default: quorlin.toml in the current folder "
                     "when neither APP_DIR nor --payload is given); its relative paths start at its folder")
        ->type_name("FILE");
}

// The project file's options joined to the line's, then what parsing could
// not check: a folder or a payload, and what each needs.
void completeOptions(CLI::App& build, BuildOptions& o) {
    const FolderOptions& folder = o.folder;
    o.projectFile = applyProjectFile(build, o.config, !folder.folder.empty() || !o.payload.empty(), o.arguments);
    if (o.payload.empty()) {
        if (folder.folder.empty()) throw UsageError("build", "APP_DIR is required (or --payload FILE)");
        if (folder.mainProgram.empty()) throw UsageError("build", "--main is required");
    }
    if (folder.output.empty()) throw UsageError("build", "--output is required");
    if (!o.payload.empty() && (!folder.folder.empty() || !folder.mainProgram.empty())) {
        throw UsageError("build", "--payload packs a payload file: leave out --main and APP_DIR");
    }
    takeOldFileVersionName("build", o.application);
    o.version.version = o.application.fileVersion;
}

// What build packs, read and checked as far as choosing the launcher needs:
// the application folder, or a payload file that create wrote.
struct PayloadSource {
    std::string mainHead;  // the main program's first bytes: they choose the target and the kind
    std::u16string mainName;
    std::optional<FolderScan> scan;  // a folder, scanned once the launcher is loaded
    // A payload file, held whole: such payloads come from a build system;
    // with it the main program whole, and a manifest beside it, for the level.
    std::string payload;
    VerifiedPayload verified;
    std::string mainImage;
    std::optional<std::string> manifestBeside;
};

// The folder: only its main program's first bytes, which choose the
// launcher; a missing one is reported by the folder's scan.
PayloadSource folderSource(const BuildOptions& o) {
    PayloadSource source;
    source.mainHead = programHead(pathFromUtf8(o.folder.folder) / pathFromUtf8(o.folder.mainProgram));
    return source;
}

// build --payload: a payload file that create wrote, checked as verify
// checks it.
PayloadSource payloadFileSource(const BuildOptions& o, const Application& app, const fs::path& output,
                                std::vector<NamedInput>& inputs) {
    PayloadSource source;
    fs::path file = pathFromUtf8(o.payload);
    inputs.push_back({file, "the payload file"});
    checkOutputs(o.folder, output, inputs);
    source.payload = loadPayload(file);
    size_t entriesSeen = 0;
    bool inManifest = false;
    source.verified = verifyPayload(  // refuses a payload without entries
        source.payload, app.unpackDirectoryUnits,
        [&](const EntryInfo& entry) {
            if (++entriesSeen == 1) source.mainName = entry.name;
            inManifest = entriesSeen > 1 && isManifestBeside(entry.name, source.mainName);
            if (inManifest) source.manifestBeside.emplace();
        },
        [&](std::string_view data) {
            if (entriesSeen == 1) source.mainImage += data;
            if (inManifest) *source.manifestBeside += data;
        });
    checkMainProgramStarts(source.verified.entries.front().name, app.unpackTemplate);
    source.mainHead = source.verified.mainHead;
    return source;
}

// The folder's entries, checked with the output against every input (the
// launcher among them); a payload file's output checked the same.
void checkSource(PayloadSource& source, const BuildOptions& o, const Application& app, const fs::path& output,
                 const std::vector<NamedInput>& inputs) {
    if (!o.payload.empty()) {
        checkOutputs(o.folder, output, inputs);
        return;
    }
    source.scan = scanFolder(o.folder, o.target, app, output, inputs, true);
    const std::vector<PackEntry>& entries = source.scan->entries;
    source.mainName = entries.front().name;
    source.mainHead = programHead(entries.front().source);
}

// The level the executable asks for, from the main program's image.
ExecutionLevel sourceExecutionLevel(const PayloadSource& source, const BuildOptions& o) {
    if (!source.scan) {
        return executionLevel(o.executionLevel, o.folder.quiet, source.mainImage, source.mainName,
                              source.manifestBeside);
    }
    const std::vector<PackEntry>& entries = source.scan->entries;
    std::optional<std::string> manifestBeside;
    for (const PackEntry& entry : entries) {
        if (&entry != &entries.front() && isManifestBeside(entry.name, entries.front().name)) {
            manifestBeside = readWholeFile(entry.source, "manifest");
        }
    }
    return executionLevel(o.executionLevel, o.folder.quiet, FileBytes(entries.front().source, "main program").view(),
                          source.mainName, manifestBeside);
}

// The payload file in the executable, with its entry index when the payload
// carries its content checksum; the executable is made in memory and written
// whole. Returns its size.
uint64_t writeFromPayloadFile(const BuildOptions& o, const Application& app, const fs::path& output, Target target,
                              const std::string& stub, const fs::path& stubPath, PayloadSource& source,
                              LauncherContent& content, Packing& packing) {
    content.payload = std::move(source.payload);
    packing.written.totals.filesTotal = source.verified.files;
    packing.written.totals.bytesTotal = source.verified.bytes;
    packing.written.size = content.payload.size();
    try {
        content.entryIndex = encodeEntryIndex(content.payload, source.verified.entries);
    } catch (const PackError&) {
        fprintf(stderr, "quorlin-pack: note: %s has no content checksum (an older create wrote it), so the "
                "executable carries no entry index; create it again for faster starts\n",
                displayPath(pathFromUtf8(o.payload)).c_str());
    }
    std::u16string unpackTemplate;
    content.application.emplace();
    placeIdentity(o.application, app, source.verified.identity, unpackTemplate, *content.application);
    content.unpackTemplate = unpackTemplate;
    LauncherImage image = target == Target::Linux ? buildLinuxImage(stub, content) : buildLauncherImage(stub, content);
    noteStub(stubPath, stub, image.replacedPayload);
    writeOutputFile(output, image.bytes, true);
    return image.bytes.size();
}

// The folder compressed straight into the executable, with its entry index
// and the build identity made from what was written. Returns its size.
uint64_t writeFromFolder(const BuildOptions& o, const Application& app, const fs::path& output, Target target,
                         const std::string& stub, const fs::path& stubPath, const PayloadSource& source,
                         LauncherContent& content, Packing& packing) {
    const std::vector<PackEntry>& entries = source.scan->entries;
    content.executableBits = executableBitsRecord(entries);
    OutputFile file(output, true);
    // Placeholders: the template and the application resource name the build
    // identity, known once the payload is written, and follow it in the file.
    content.unpackTemplate = app.unpackTemplate;
    content.application.emplace();
    auto write = target == Target::Linux ? writeLinuxLauncher : writeLauncher;
    bool replacedPayload = write(file, stub, content, [&](ByteSink& sink) {
        StreamIdentity identity;
        packing.run(o.folder, entries, sink, true, &identity);
        PayloadBinding binding{packing.written.size, packing.written.contentChecksum.value()};
        StreamedPayload streamed{packing.written.size, encodeEntryIndex(binding, packing.entries), u"", ""};
        placeIdentity(o.application, app, identity.digest(), *streamed.unpackTemplate, *streamed.application);
        return streamed;
    });
    noteStub(stubPath, stub, replacedPayload);
    file.commit();
    return file.size();
}

// build --dry-run: what would be packed and what --exclude leaves out, on
// standard output, after every check a real build makes before compressing.
int printDryRun(const BuildOptions& o, const Application& app, const FolderScan& scan, const LauncherContent& content,
                const char* kind) {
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
           displayPath(pathFromUtf8(o.folder.output)).c_str());
    return 0;
}

int run(BuildOptions& o, CLI::App& build, const CommandContext& context) {
    completeOptions(build, o);
    fs::path output = pathFromUtf8(o.folder.output);
    // The options are checked before any file is read.
    Application app = checkedApplication(o.application, o.folder.output, o.folder.quiet);
    LauncherContent content;
    for (const std::string& argument : o.arguments.values) content.fixedArguments.push_back(toUtf16(argument));
    checkFixedArguments(content.fixedArguments, app.unpackDirectoryUnits);
    content.startWindow = startWindowResource(
        o.noProgress, o.progressText ? std::optional<std::u16string>(toUtf16(*o.progressText)) : std::nullopt);
    if (o.version.wanted()) {
        VersionInfo version = o.version;
        version.originalFilename = toUtf8(output.filename().u16string());
        version.internalName = toUtf8(app.name);
        content.version = versionResource(version);
    }
    std::vector<NamedInput> inputs;
    if (!o.projectFile.empty()) inputs.push_back({o.projectFile, "the project file"});
    if (!o.icon.empty()) inputs.push_back({pathFromUtf8(o.icon), "the icon"});
    if (!o.splash.empty()) inputs.push_back({pathFromUtf8(o.splash), "the splash image"});
    if (!o.dryRun) makeOutputFolder(output);
    checkOutputs(o.folder, output, inputs);  // at once, before any file is read
    if (!o.icon.empty()) content.ico = readWholeFile(pathFromUtf8(o.icon), "icon");
    if (!o.splash.empty()) {
        fs::path image = pathFromUtf8(o.splash);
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
            throw PackError(displayPath(pathFromUtf8(o.icon)) + ": " + error.what());
        }
    }
    // One sequence after the payload's source is chosen: the main program
    // chooses the launcher, which is loaded and checked before the folder's
    // long compression; then what the executable asks for, and the writing.
    PayloadSource source = o.payload.empty() ? folderSource(o) : payloadFileSource(o, app, output, inputs);
    Target target = chooseTarget(o.target, source.mainHead);
    fs::path stubPath = findStub(target == Target::Linux && !o.linuxStub.empty() ? o.linuxStub : o.stub,
                                 context.self, target);
    std::string stub = loadStub(stubPath, output, target, inputs, o.folder.quiet, !o.icon.empty(), o.version.wanted());
    checkSource(source, o, app, output, inputs);
    content.console = isConsoleKind(o.console, o.windowed, source.mainHead);
    refuseWindowsOnlyOptions(target, o.executionLevel, o.splash);
    if (target == Target::Windows) content.executionLevel = sourceExecutionLevel(source, o);
    std::vector<fs::path> read;
    if (source.scan) {
        read = source.scan->read;
    } else {
        for (const NamedInput& input : inputs) read.push_back(input.path);
    }
    std::string rule = depfileRule(o.folder, output, read);
    if (o.dryRun && source.scan) return printDryRun(o, app, *source.scan, content, kindName(content, target));
    Packing packing;
    uint64_t size = source.scan ? writeFromFolder(o, app, output, target, stub, stubPath, source, content, packing)
                                : writeFromPayloadFile(o, app, output, target, stub, stubPath, source, content, packing);
    writeDepfile(o.folder, output, rule);
    if (!o.notices.empty()) writeNotices(o.notices, target);
    printSummary(o.folder, packing, output, size, kindName(content, target));
    if (target == Target::Linux && !keepsExecuteBits() && !o.folder.quiet) {
        // Nothing here can set the bit: say where it must be set.
        fprintf(stderr,
                "quorlin-pack: note: Windows keeps no permission to run a file: on Linux, run chmod +x on %s "
                "(or carry it there in a tar archive made with that bit)\n",
                displayPath(output).c_str());
    }
    return 0;
}

}  // namespace

Command buildCommand() { return makeCommand<BuildOptions>("build", addOptions, run); }

}  // namespace quorlin
