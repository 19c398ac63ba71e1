// quorlin-pack: packs an application folder into one executable (or into a
// payload), and lists, extracts and verifies what a payload carries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "display_text.h"
#include "pack_commands.h"

using namespace quorlin;

#ifndef QUORLIN_VERSION
#define QUORLIN_VERSION "0.0.0"
#endif

static const char* const USAGE =
    "usage: quorlin-pack <command> [options]\n"
    "\n"
    "Packs a Windows application (its main program, DLLs and data files) into one\n"
    "executable that unpacks it into a per-user cache and runs it.\n"
    "\n"
    "commands:\n"
    "  build APP_DIR --main RELPATH -o APP.exe    the single executable\n"
    "  build --payload FILE -o APP.exe            the same from a payload create wrote\n"
    "  create APP_DIR --main RELPATH -o FILE      only the payload\n"
    "  list APP.exe|FILE                          the entries a payload carries\n"
    "  extract APP.exe|FILE -d DIR                writes the tree the launcher would write\n"
    "  verify APP.exe|FILE                        decodes everything and checks every CRC-32\n"
    "  template --name NAME --payload FILE -o T   the unpack-directory resource (and the\n"
    "                                             entry index and application resource)\n"
    "\n"
    "  quorlin-pack <command> --help   the options of a command\n"
    "  quorlin-pack --version          the version\n";

static const char* const PACK_OPTIONS =
    "  --main RELPATH   the main program, relative to APP_DIR (required); it is the\n"
    "                   first entry, the other files follow folder by folder, each\n"
    "                   folder's files before its subfolders, in name order\n"
    "  -o FILE          the file to write (required); written whole or not at all.\n"
    "                   It may not be one of the inputs, a folder, a device or a\n"
    "                   Windows device name\n"
    "  --level N        zstd compression level, 1 to 22 (default 19)\n"
    "  --threads N      compression worker threads (default: one per core); the\n"
    "                   output is the same whatever the number\n"
    "  --quiet          no progress and no summary line on standard error\n";

static const char* const BUILD_USAGE_HEAD =
    "usage: quorlin-pack build APP_DIR --main RELPATH -o APP.exe [options]\n"
    "       quorlin-pack build --payload FILE -o APP.exe [options]\n"
    "\n"
    "Writes APP.exe: a copy of the launcher that carries every file below APP_DIR.\n"
    "Empty folders are not carried. A stub that already carries a payload has it\n"
    "replaced.\n"
    "\n";
static const char* const UNPACK_DIR_OPTIONS =
    "  --name NAME      the application's name, one folder name (default: the\n"
    "                   output file's name without .exe)\n"
    "  --unpack-dir TEMPLATE\n"
    "                   the folder the launcher unpacks into (default\n"
    "                   {CACHE_DIR}\\Quorlin\\NAME); it begins with {CACHE_DIR},\n"
    "                   {HOME}, {TEMP}, {PROGRAM_DIR} or an absolute path, and\n"
    "                   continues with folder names, in which {BUILD_ID} (the\n"
    "                   build's identity) and {VERSION} (the --version value) may\n"
    "                   stand. Each build gets its own folder by default:\n"
    "                   {CACHE_DIR}\\Quorlin\\NAME\\{BUILD_ID}. Without {BUILD_ID},\n"
    "                   the versions that use one folder share it\n"
    "  --keep-versions N\n"
    "                   with a template that ends in {BUILD_ID}, a start removes\n"
    "                   the folders of older builds that nothing uses, keeping\n"
    "                   the N most recently started (default 2; 0 keeps all)\n";
static const char* const BUILD_USAGE_TAIL =
    "  --arg VALUE, --arg=VALUE\n"
    "                   an argument the main program gets before the user's own\n"
    "                   (repeat it, in order); {APP_DIR} in it stands for the\n"
    "                   unpack directory, and no other '{' is taken:\n"
    "                   --arg '{APP_DIR}\\app\\main.js' for node.exe\n"
    "  --console        a console program: a shell waits for it and sees its exit\n"
    "                   code, and the application shares the console\n"
    "  --windowed       a windowed (GUI) program, with no console of its own\n"
    "                   (default: the main program's own kind)\n"
    "  --payload FILE   pack a payload that create wrote instead of APP_DIR; its\n"
    "                   first entry is the main program\n"
    "  --version X.Y.Z[.W]  --company TEXT  --product TEXT  --description TEXT\n"
    "  --copyright TEXT\n"
    "                   the version resource Windows shows in the file's\n"
    "                   properties; none unless one of these is given\n"
    "  --icon FILE.ico  replace the launcher's icon with the icons of FILE.ico\n"
    "  --stub FILE      the launcher to copy (default: $QUORLIN_STUB, else\n"
    "                   quorlin-launcher.exe beside quorlin-pack, else the one built\n"
    "                   with it)\n";
static const char* const CREATE_USAGE_HEAD =
    "usage: quorlin-pack create APP_DIR --main RELPATH -o FILE [options]\n"
    "\n"
    "Writes only the payload, for a launcher linked with it at build time. Here\n"
    "--name and --unpack-dir only check that the main program's path will fit;\n"
    "quorlin-pack template writes the template such a launcher carries.\n"
    "\n";
static const char* const TEMPLATE_USAGE =
    "usage: quorlin-pack template --name NAME [--unpack-dir TEMPLATE] [--payload FILE]\n"
    "                             [--version X.Y.Z] [--keep-versions N]\n"
    "                             [--application-out FILE2] [--index-out FILE3] -o FILE\n"
    "\n"
    "Checks the unpack-directory template as build does and writes it as a\n"
    "launcher carries it (UTF-16LE with its NUL unit), for a launcher linked\n"
    "with its payload at build time, which places it as RT_RCDATA 28.\n"
    "\n"
    "  --payload FILE   the payload the launcher carries: {BUILD_ID} (the default\n"
    "                   template's last folder) needs it\n"
    "  --version X.Y.Z  the value of {VERSION}\n"
    "  --application-out FILE2\n"
    "                   also writes the application resource (its name and\n"
    "                   build identity), placed as RT_RCDATA 30, without which\n"
    "                   the launcher keeps no record and removes no old version\n"
    "  --index-out FILE3\n"
    "                   also writes the payload's entry index (RT_RCDATA 29), which\n"
    "                   lets a start skip decoding and names the files the record\n"
    "                   lists; the payload must come from quorlin-pack create\n"
    "\n";
static const char* const LIST_USAGE =
    "usage: quorlin-pack list APP.exe|FILE [--json]\n"
    "\n"
    "One line per entry: size in bytes, stored CRC-32, name; then the totals and\n"
    "the build identity (what {BUILD_ID} becomes: the XXH64 of the uncompressed\n"
    "payload stream, the same at any level or thread count).\n"
    "Control characters and invisible formatting characters in names are shown\n"
    "escaped (\\n, \\x1b, \\u202e).\n"
    "\n"
    "  --json   one JSON document instead: {\"entries\": [{\"name\", \"size\", \"crc\"}],\n"
    "           \"files\", \"bytes\", \"payloadBytes\", \"buildId\"}\n";
static const char* const EXTRACT_USAGE =
    "usage: quorlin-pack extract APP.exe|FILE -d DIR\n"
    "\n"
    "Writes every entry below DIR as the launcher would write it below its unpack\n"
    "directory. Names that would leave DIR are refused.\n";
static const char* const VERIFY_USAGE =
    "usage: quorlin-pack verify APP.exe|FILE\n"
    "\n"
    "Decodes the whole payload, checks the CRC-32 of every entry and applies the\n"
    "launcher's own rules to every name (it stays below the unpack directory, names\n"
    "no device, needs no file to be a folder) and to the main program's length;\n"
    "reports the first fault and exits with 1.\n";

[[noreturn]] static void usageError(const std::string& message, const std::string& usage) {
    fprintf(stderr, "quorlin-pack: %s\n\n%s", message.c_str(), usage.c_str());
    exit(2);
}

static int parseNumber(const std::string& text, const std::string& option, int low, int high, const std::string& usage) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || value < low || value > high) {
        usageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high), usage);
    }
    return (int)value;
}

// Options of every command; each command accepts only its own.
static CommandLine parse(const std::vector<std::string>& args, const std::string& usage,
                         const std::vector<std::string>& accepted, size_t positionals) {
    CommandLine line;
    unsigned cores = std::thread::hardware_concurrency();
    line.pack.threads = cores > 0 ? (int)cores : 1;
    for (size_t i = 0; i < args.size(); i++) {
        std::string arg = args[i];
        // "--arg=VALUE" too, for a value that is empty or begins with '-'.
        if (arg.rfind("--arg=", 0) == 0 && std::find(accepted.begin(), accepted.end(), "--arg") != accepted.end()) {
            line.arguments.push_back(arg.substr(6));
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            fputs(usage.c_str(), stdout);
            exit(0);
        }
        if (!arg.empty() && arg[0] == '-' && std::find(accepted.begin(), accepted.end(), arg) == accepted.end()) {
            usageError("unknown option " + escapeBytes(arg), usage);
        }
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usageError(arg + " needs a value", usage);
            return args[++i];
        };
        if (arg == "--main") line.mainProgram = value();
        else if (arg == "-o") line.output = value();
        else if (arg == "-d") line.output = value();
        else if (arg == "--level") line.pack.level = parseNumber(value(), arg, 1, 22, usage);
        else if (arg == "--threads") line.pack.threads = parseNumber(value(), arg, 1, 256, usage);
        else if (arg == "--quiet") line.quiet = true;
        else if (arg == "--json") line.json = true;
        else if (arg == "--icon") line.icon = value();
        else if (arg == "--stub") line.stub = value();
        else if (arg == "--name" || arg == "--unpack-dir") {
            std::string& field = arg == "--name" ? line.name : line.unpackDir;
            field = value();
            if (field.empty()) usageError(arg + " needs a value that is not empty", usage);  // not the default
        }
        else if (arg == "--keep-versions") line.keepVersions = (uint32_t)parseNumber(value(), arg, 0, 1000, usage);
        else if (arg == "--payload") line.payload = value();
        else if (arg == "--application-out") line.applicationOutput = value();
        else if (arg == "--index-out") line.indexOutput = value();
        else if (arg == "--console") line.console = true;
        else if (arg == "--windowed") line.windowed = true;
        else if (arg == "--arg") line.arguments.push_back(value());
        else if (arg == "--version") line.version.version = value();
        else if (arg == "--company") line.version.company = value();
        else if (arg == "--product") line.version.product = value();
        else if (arg == "--description") line.version.description = value();
        else if (arg == "--copyright") line.version.copyright = value();
        else line.positionals.push_back(arg);
    }
    if (line.positionals.size() != positionals) {
        usageError(line.positionals.size() < positionals ? "missing argument" : "too many arguments", usage);
    }
    return line;
}

static int run(const std::string& self, std::vector<std::string> args) {
    if (args.empty()) usageError("no command given", USAGE);
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(USAGE, stdout);
        return 0;
    }
    if (command == "--version") {
        printf("quorlin-pack %s\n", QUORLIN_VERSION);
        return 0;
    }
    std::vector<std::string> packFlags = {"--main", "-o", "--level", "--threads", "--quiet", "--name", "--unpack-dir",
                                         "--keep-versions"};
    try {
        if (command == "build") {
            std::string usage = std::string(BUILD_USAGE_HEAD) + PACK_OPTIONS + UNPACK_DIR_OPTIONS + BUILD_USAGE_TAIL;
            std::vector<std::string> flags = packFlags;
            flags.insert(flags.end(), {"--icon", "--stub", "--console", "--windowed", "--arg", "--payload", "--version",
                                       "--company", "--product", "--description", "--copyright"});
            bool fromPayload = std::find(args.begin(), args.end(), "--payload") != args.end();
            CommandLine line = parse(args, usage, flags, fromPayload ? 0 : 1);
            if (line.output.empty()) usageError("-o is required", usage);
            if (fromPayload && !line.mainProgram.empty()) usageError("--payload carries its main program; leave out --main", usage);
            if (!fromPayload && line.mainProgram.empty()) usageError("--main is required", usage);
            if (line.console && line.windowed) usageError("--console and --windowed exclude each other", usage);
            line.self = self;
            return buildCommand(line);
        }
        if (command == "create") {
            std::string usage = std::string(CREATE_USAGE_HEAD) + PACK_OPTIONS + UNPACK_DIR_OPTIONS;
            CommandLine line = parse(args, usage, packFlags, 1);
            if (line.mainProgram.empty() || line.output.empty()) usageError("--main and -o are required", usage);
            return createCommand(line);
        }
        if (command == "template") {
            std::string usage = std::string(TEMPLATE_USAGE) + UNPACK_DIR_OPTIONS;
            CommandLine line = parse(args, usage, {"--name", "--unpack-dir", "-o", "--payload", "--version",
                                                   "--keep-versions", "--application-out", "--index-out",
                                                   "--quiet"}, 0);
            if (line.name.empty() || line.output.empty()) usageError("--name and -o are required", usage);
            return templateCommand(line);
        }
        if (command == "list") return listCommand(parse(args, LIST_USAGE, {"--json"}, 1));
        if (command == "verify") return verifyCommand(parse(args, VERIFY_USAGE, {}, 1));
        if (command == "extract") {
            CommandLine line = parse(args, EXTRACT_USAGE, {"-d"}, 1);
            if (line.output.empty()) usageError("-d is required", EXTRACT_USAGE);
            return extractCommand(line);
        }
    } catch (const std::exception& error) {
        endProgressLine();
        fprintf(stderr, "quorlin-pack: %s\n", error.what());
        return 1;
    }
    usageError("unknown command " + escapeBytes(command), USAGE);
}

// Arguments are handled as UTF-8 on every system, so names outside the ANSI
// code page survive on Windows too.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.push_back(toUtf8((const char16_t*)argv[i]));
    return run(toUtf8((const char16_t*)argv[0]), args);
}
#else
int main(int argc, char** argv) { return run(argv[0], std::vector<std::string>(argv + 1, argv + argc)); }
#endif
