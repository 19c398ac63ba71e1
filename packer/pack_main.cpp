// quorlin-pack: packs an application folder into a payload for the launcher.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_scan.h"
#include "payload_writer.h"

namespace fs = std::filesystem;
using namespace quorlin;

#ifndef QUORLIN_VERSION
#define QUORLIN_VERSION "0.1.0"
#endif

static const char* const USAGE =
    "usage: quorlin-pack <command> [options]\n"
    "\n"
    "commands:\n"
    "  create APP_DIR --main RELPATH -o payload.bin   write the payload of an application folder\n"
    "\n"
    "options:\n"
    "  --help       show this help (also after a command)\n"
    "  --version    show the version\n";

static const char* const CREATE_USAGE =
    "usage: quorlin-pack create APP_DIR --main RELPATH -o payload.bin [--level N] [--threads N]\n"
    "\n"
    "Packs every file below APP_DIR into one payload. RELPATH, relative to APP_DIR,\n"
    "is the program the launcher starts; it comes first, the other files follow\n"
    "folder by folder in ascending name order. Empty folders are not carried.\n"
    "\n"
    "  --main RELPATH   the main program (required)\n"
    "  -o, --output F   the payload file to write (required)\n"
    "  --level N        zstd level, 1 to 22 (default 19)\n"
    "  --threads N      compression worker threads (default: one per core)\n";

[[noreturn]] static void usageError(const std::string& message, const char* usage) {
    fprintf(stderr, "quorlin-pack: %s\n\n%s", message.c_str(), usage);
    exit(2);
}

static int parseNumber(const std::string& text, const char* option, int low, int high, const char* usage) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || value < low || value > high) {
        usageError(std::string(option) + " takes a number from " + std::to_string(low) + " to " + std::to_string(high),
                   usage);
    }
    return (int)value;
}

// Written beside the target and renamed over it, so a failure never leaves a
// half-written file at the output path.
static void writeFileAtomically(const fs::path& target, const std::string& bytes) {
    fs::path temporary = target;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize)bytes.size());
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw PackError("cannot write " + displayPath(target));
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw PackError("cannot write " + displayPath(target));
    }
}

static int create(const std::vector<std::string>& args) {
    std::string folder, mainProgram, output;
    PackOptions options;
    unsigned cores = std::thread::hardware_concurrency();
    options.threads = cores > 0 ? (int)cores : 1;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usageError(arg + " needs a value", CREATE_USAGE);
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            fputs(CREATE_USAGE, stdout);
            return 0;
        } else if (arg == "--main") {
            mainProgram = value();
        } else if (arg == "-o" || arg == "--output") {
            output = value();
        } else if (arg == "--level") {
            options.level = parseNumber(value(), "--level", 1, 22, CREATE_USAGE);
        } else if (arg == "--threads") {
            options.threads = parseNumber(value(), "--threads", 1, 256, CREATE_USAGE);
        } else if (!arg.empty() && arg[0] == '-') {
            usageError("unknown option " + arg, CREATE_USAGE);
        } else if (folder.empty()) {
            folder = arg;
        } else {
            usageError("more than one application folder given", CREATE_USAGE);
        }
    }
    if (folder.empty()) usageError("no application folder given", CREATE_USAGE);
    if (mainProgram.empty()) usageError("--main is required", CREATE_USAGE);
    if (output.empty()) usageError("-o is required", CREATE_USAGE);

    std::vector<PackEntry> entries = scanApplication(pathFromUtf8(folder), pathFromUtf8(mainProgram));
    std::string payload = writePayload(entries, options);
    writeFileAtomically(pathFromUtf8(output), payload);
    return 0;
}

static int run(std::vector<std::string> args) {
    if (args.empty()) usageError("no command given", USAGE);
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (command == "--version") {
            printf("quorlin-pack %s\n", QUORLIN_VERSION);
            return 0;
        }
        if (command == "create") return create(args);
        usageError("unknown command " + command, USAGE);
    } catch (const PackError& error) {
        fprintf(stderr, "quorlin-pack: %s\n", error.what());
    } catch (const fs::filesystem_error& error) {
        fprintf(stderr, "quorlin-pack: %s\n", error.what());
    }
    return 1;
}

// Arguments arrive as UTF-8 on every system, so names outside the ANSI code
// page survive on Windows too.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.push_back(toUtf8((const char16_t*)argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
