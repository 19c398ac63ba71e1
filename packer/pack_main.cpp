// quorlin-pack: packs an application folder into one executable (or into a
// payload), and lists, shows, extracts and verifies what a payload carries.
// The command line is parsed by CLI11: --opt=value, "--", short aliases, and
// one line with exit code 2 for every usage error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pack/project_file.h"
#include "text/display_text.h"
#include "text/nearest_name.h"
#include "pack_commands.h"
#include "pack_main.h"
#include "../payload/build_record_format.h"
#include "pe/manifest.h"
#include "pe/version_resource.h"

using namespace quorlin;

#ifndef QUORLIN_VERSION
#define QUORLIN_VERSION "0.0.0"
#endif

namespace {

constexpr int USAGE_ERROR = 2;

// The description begins with the command's usage line, so the help's first
// line is "usage: quorlin-pack COMMAND ...", as it always was.
class Help : public CLI::Formatter {
public:
    Help() { column_width(26); }
    std::string make_usage(const CLI::App*, std::string) const override { return "\n"; }
    // The overview lists each command with its usage line alone.
    std::string make_subcommand(const CLI::App* command) const override {
        std::string description = command->get_description();
        return "  " + description.substr(7, description.find('\n') - 7) + "\n";
    }
    // Wrapped to an 80-column terminal; CLI11 indents each new line.
    std::string make_option_desc(const CLI::Option* option) const override {
        std::string text = CLI::Formatter::make_option_desc(option), wrapped, line;
        const size_t width = 80 - get_column_width();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            std::string word = text.substr(start, end - start);
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                wrapped += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            start = end + 1;
        }
        return wrapped + line;
    }
};

const char* const OVERVIEW =
    "usage: quorlin-pack <command> [options]\n"
    "\n"
    "Packs a Windows application (its main program, DLLs and data files) into one\n"
    "executable that unpacks it into a per-user cache and runs it.\n"
    "\n"
    "  quorlin-pack <command> --help   what a command does, and its options\n"
    "  quorlin-pack --version          the version of quorlin-pack";

struct Commands {
    CommandLine line;
    std::string fileVersionOld;  // build --version VALUE, as it shipped
    std::string packageFile;  // or the application folder
    // build --arg is taken before parsing: this is for --help, and for the
    // project file's list
    std::vector<std::string> fixedArgumentsOfFile;
    std::string config;  // build --config FILE
};

// A whole number before its range is checked: "--level=abc" is not a number,
// rather than out of range.
const CLI::Validator wholeNumber = CLI::Validator(
    [](std::string& value) {
        bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::string() : "Value " + value + " is not a number";
    },
    "", "NUMBER");

// build may take a payload file instead of a folder: there APP_DIR and
// --main are checked after parsing.
void packOptions(CLI::App* command, Commands& c, const std::string& outputHelp, bool folderRequired = true) {
    CLI::Option* folder = command->add_option("APP_DIR", c.packageFile, "the application folder");
    CLI::Option* main = command->add_option("-m,--main", c.line.mainProgram,
                        "the main program, relative to APP_DIR (case ignored, as Windows does); it is the first "
                        "entry, the other files follow folder by folder, each folder's files before its subfolders, "
                        "in name order")
        ->type_name("RELPATH");
    folder->required(folderRequired);
    main->required(folderRequired);
    command->add_option("-o,--output", c.line.output, outputHelp)->required(folderRequired)->type_name("FILE");
    command->add_option("--level", c.line.pack.level, "zstd compression level, 1 to 22 (default 19)")
        ->check(wholeNumber)
        ->check(CLI::Range(1, 22))
        ->type_name("N");
    command->add_option("--threads", c.line.pack.threads,
                        "compression worker threads, 1 to 256 (default: one per core); the output is the same "
                        "whatever the number")
        ->check(wholeNumber)
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    command->add_option("--exclude", c.line.exclude,
                        "leave out the files whose path below APP_DIR matches PATTERN (repeatable): '/' between "
                        "folders, '*' and '?' within a name, '**' across folders, matched ignoring case; "
                        "e.g. --exclude '*.pdb' --exclude 'logs/**'")
        ->type_name("PATTERN")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("-q,--quiet", c.line.quiet, "no progress and no summary line on standard error");
    command->add_flag("--progress", c.line.progress,
                      "progress even when standard error is not a terminal: a plain line every few seconds, for a "
                      "CI log");
    command->add_option("--depfile", c.line.depfile,
                        "also write FILE, a Makefile rule naming every input read (each file packed, the folders, "
                        "the launcher, the icon), for a build tool's DEPFILE")
        ->type_name("FILE");
}

const CLI::Validator notEmpty = CLI::Validator(
    [](std::string& value) { return value.empty() ? std::string("needs a value that is not empty") : std::string(); },
    "", "NOT_EMPTY");

void unpackDirOption(CLI::App* command, Commands& c) {
    command->add_option("--unpack-dir", c.line.unpackDir,
                        "the folder the launcher unpacks into (default {CACHE_DIR}\\Quorlin\\NAME\\{BUILD_ID}: each "
                        "build its own folder); it begins with {CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR} or an "
                        "absolute path, and continues with folder names, in which {BUILD_ID} (the build's identity) "
                        "and {VERSION} (the --file-version value) may stand. Without {BUILD_ID}, the versions that "
                        "use one folder share it")
        ->check(notEmpty)
        ->type_name("TEMPLATE");
    command->add_option_function<uint32_t>(
               "--keep-versions", [&c](const uint32_t& count) { c.line.keepVersions = count; },
               "with a template that ends in {BUILD_ID}, a start removes the folders of older builds that nothing "
               "uses, keeping the N most recently started (default 2; 0 keeps all)")
        ->check(wholeNumber)
        ->check(CLI::Range(0u, KEEP_VERSIONS_LIMIT))
        ->type_name("N");
}

// --file-version, and --version, its old name, kept as it shipped: a note
// then names the option that cannot be taken for quorlin-pack's own version.
void fileVersionOptions(CLI::App* command, Commands& c, const char* help) {
    const CLI::Validator fileVersion(
        [](std::string& value) {
            try {
                parseVersion(value);
                return std::string();
            } catch (const PackError& error) {
                return std::string(error.what());
            }
        },
        "", "VERSION");
    std::optional<std::string>& field = c.line.version.version;
    command->add_option_function<std::string>("--file-version", [&field](const std::string& value) { field = value; },
                                              help)
        ->check(fileVersion)
        ->type_name("X.Y.Z[.W]");
    command->add_option("--version", c.fileVersionOld, "the same as --file-version (its old name)")
        ->check(fileVersion)
        ->type_name("X.Y.Z[.W]");
}

void buildCommandLine(CLI::App& app, Commands& c) {
    CLI::App* build = app.add_subcommand("build");
    build->description(
        "usage: quorlin-pack build APP_DIR -m RELPATH -o APP.exe [options]\n"
        "       quorlin-pack build --payload FILE -o APP.exe [options]\n"
        "       quorlin-pack build [--config FILE] [options]\n\n"
        "Writes APP.exe: a copy of the launcher that carries every file below APP_DIR\n"
        "(or the payload that create wrote). Empty folders are not carried. A stub that\n"
        "already carries a payload has it replaced. An APP.exe inside APP_DIR is left\n"
        "out of what is packed. Without APP_DIR or --payload, the options come from\n"
        "quorlin.toml in the current folder (or --config FILE), each under its own name\n"
        "(app for APP_DIR); those given here win over the file's.");
    packOptions(build, c,
                "the executable to write; written whole or not at all. It may not be one of the inputs, a "
                "folder, a device or a Windows device name",
                false);
    build->add_flag("--dry-run", c.line.dryRun,
                    "check everything and list what would be packed (size and name), what --exclude leaves out, "
                    "the kind of program and its unpack directory; write nothing");
    build->add_option("--payload", c.line.payload,
                      "pack a payload that create wrote instead of APP_DIR; its first entry is the main program")
        ->type_name("FILE");
    build->add_option("--arg", c.fixedArgumentsOfFile,
                      "an argument the main program gets before the user's own (repeat it, in order); {APP_DIR} "
                      "in it stands for the unpack directory, and no other '{' is taken: --arg "
                      "'{APP_DIR}\\app\\main.js' for node.exe; --arg=VALUE for a value that begins with '-'")
        ->type_name("VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    build->add_option("--name", c.line.name,
                      "the application's name, one folder name (default: the output file's name without .exe)")
        ->check(notEmpty)
        ->type_name("NAME");
    unpackDirOption(build, c);
    CLI::Option* console = build->add_flag("--console", c.line.console,
                    "a console program: a shell waits for it and sees its exit code, and the application shares "
                    "the console (default: the main program's own kind)");
    build->add_flag("--windowed", c.line.windowed,
                    "a windowed (GUI) program, with no console of its own (default: the main program's own kind)")
        ->excludes(console);
    build->add_option("--execution-level", c.line.executionLevel,
                      "the rights Windows asks the user for when the executable starts, which the application "
                      "then has (default: what the main program's manifest asks for)")
        ->transform(CLI::IsMember(executionLevelNames(), CLI::ignore_case))
        ->type_name("LEVEL");
    fileVersionOptions(build, c,
                       "the file and product version of the version resource that Windows shows in the file's "
                       "properties, and the value of {VERSION}");
    VersionInfo& version = c.line.version;
    auto text = [&](const char* name, std::optional<std::string>& field, const char* help) {
        return build->add_option_function<std::string>(name, [&field](const std::string& value) { field = value; }, help)
            ->type_name("TEXT");
    };
    text("--company", version.company, "the version resource's company name");
    text("--product", version.product, "its product name");
    text("--description", version.description, "its file description");
    text("--copyright", version.copyright,
         "its copyright; without any of these options the executable has no version resource");
    build->add_option("--progress-text", c.line.progressText,
                      "the line the progress window of a slow first start shows (default: \"Preparing NAME for its "
                      "first start...\")")
        ->check(notEmpty)
        ->type_name("TEXT");
    build->add_flag("--no-progress", c.line.noProgress,
                    "show no progress window, however long a windowed program's first start takes");
    build->add_option("--splash", c.line.splash,
                      "show this image (PNG with transparency, or BMP) at once on every start, until the "
                      "application's first window shows; a slow first start draws its progress on it")
        ->type_name("FILE");
    build->add_option("--icon", c.line.icon, "replace the launcher's icon with the icons of this .ico file")
        ->type_name("FILE.ico");
    build->add_option("--target", c.line.target,
                      "the system the executable is for: linux-x64 or windows-x64 (default: the main program's, "
                      "an x86-64 ELF program or a #! script for Linux, else Windows)")
        ->check(CLI::IsMember({"linux-x64", "windows-x64"}))
        ->type_name("SYSTEM");
    build->add_option("--stub", c.line.stub,
                      "the launcher to copy (default: $QUORLIN_STUB, else quorlin-launcher.exe beside quorlin-pack, "
                      "else, on Linux, the one built with it; for Linux, $QUORLIN_LINUX_STUB, else "
                      "quorlin-launcher-linux beside quorlin-pack, else the one built with it)")
        ->type_name("FILE");
    build->add_option("--config", c.config,
                      "read the options from this project file (default: quorlin.toml in the current folder "
                      "when neither APP_DIR nor --payload is given); its relative paths start at its folder")
        ->type_name("FILE");

    CLI::App* init = app.add_subcommand("init");
    init->description(
        "usage: quorlin-pack init APP_DIR [--force]\n\n"
        "Writes quorlin.toml in the current folder for packing APP_DIR: its single .exe\n"
        "as the main program, the name and output from it, the identity fields from\n"
        "its version resource, and every other build option commented out with its\n"
        "default. Then quorlin-pack build, with no folder, packs it.");
    init->add_option("APP_DIR", c.packageFile, "the application folder")->required();
    init->add_flag("--force", c.line.force, "replace a quorlin.toml that is already there");

    CLI::App* create = app.add_subcommand("create");
    create->description(
        "usage: quorlin-pack create APP_DIR -m RELPATH -o FILE [options]\n\n"
        "Writes only the payload, for a launcher linked with it at build time.\n"
        "quorlin-pack template writes the template such a launcher carries.");
    packOptions(create, c, "the payload file to write; written whole or not at all");
    create->add_option("--name", c.line.name,
                       "the application's name, used only to check that the main program's path fits below "
                       "the unpack directory (default: the output file's name without .exe)")
        ->check(notEmpty)
        ->type_name("NAME");
    create->add_option("--unpack-dir", c.line.unpackDir,
                       "the unpack-directory template, used only to check that the main program's path fits "
                       "below it (default {CACHE_DIR}\\Quorlin\\NAME\\{BUILD_ID})")
        ->check(notEmpty)
        ->type_name("TEMPLATE");
    create->add_option_function<uint32_t>("--keep-versions", [](const uint32_t&) {},
                                          "accepted for the same command line as build; create writes no launcher")
        ->check(wholeNumber)
        ->check(CLI::Range(0u, KEEP_VERSIONS_LIMIT))
        ->type_name("N");

    CLI::App* list = app.add_subcommand("list");
    list->description(
        "usage: quorlin-pack list APP.exe|FILE [--json]\n\n"
        "One line per entry: size in bytes, stored CRC-32, name; then the totals and\n"
        "the build identity (what {BUILD_ID} becomes: the XXH64 of the uncompressed\n"
        "payload stream, the same at any level or thread count).\n"
        "Control characters and invisible formatting characters in names are shown\n"
        "escaped (\\n, \\x1b, \\u202e).");
    list->add_option("FILE", c.packageFile, "a packed executable or a payload file")->required();
    list->add_flag("--json", c.line.json,
                   "one JSON document instead: what info --json shows, and \"entries\": [{\"name\", \"size\", "
                   "\"crc\"}], \"files\", \"bytes\"");

    CLI::App* info = app.add_subcommand("info");
    info->description(
        "usage: quorlin-pack info APP.exe|FILE [--json]\n\n"
        "The application's name, unpack-directory template, kind (console or\n"
        "windowed), version fields, icon, entry index (present, bound to the\n"
        "payload), payload and executable sizes and signature.");
    info->add_option("FILE", c.packageFile, "a packed executable or a payload file")->required();
    info->add_flag("--json", c.line.json, "one JSON document instead");

    CLI::App* extract = app.add_subcommand("extract");
    extract->description(
        "usage: quorlin-pack extract APP.exe|FILE -d DIR [--force]\n\n"
        "Writes every entry below DIR as the launcher would write it below its unpack\n"
        "directory, all or nothing: a damaged payload leaves no file. Names that would\n"
        "leave DIR are refused, and so is a DIR that holds files, unless --force.");
    extract->add_option("FILE", c.packageFile, "a packed executable or a payload file")->required();
    extract->add_option("-d,--directory", c.line.output,
                        "the folder to write (made when missing); it takes the extracted tree only when all of it "
                        "is written and checked, and a failure leaves nothing")
        ->required()
        ->type_name("DIR");
    extract->add_flag("--force", c.line.force,
                      "replace DIR when it holds files: the extracted tree takes its place whole, once checked, and "
                      "its old content is removed (links in it are removed, never followed)");
    extract->add_flag("-q,--quiet", c.line.quiet, "no summary line on standard error");

    CLI::App* verify = app.add_subcommand("verify");
    verify->description(
        "usage: quorlin-pack verify APP.exe|FILE\n\n"
        "Decodes the whole payload, checks the CRC-32 of every entry and applies the\n"
        "launcher's own rules to every name (it stays below the unpack directory, names\n"
        "no device, needs no file to be a folder) and to the main program's length;\n"
        "reports the first fault and exits with 1.");
    verify->add_option("FILE", c.packageFile, "a packed executable or a payload file")->required();

    CLI::App* templ = app.add_subcommand("template");
    templ->description(
        "usage: quorlin-pack template --name NAME [--unpack-dir TEMPLATE] [--payload FILE]\n"
        "                             [--file-version X.Y.Z] [--keep-versions N]\n"
        "                             [--application-out FILE2] [--index-out FILE3] -o FILE\n\n"
        "Checks the unpack-directory template as build does and writes it as a\n"
        "launcher carries it (UTF-16LE with its NUL unit), for a launcher linked\n"
        "with its payload at build time, which places it as RT_RCDATA 28.");
    templ->add_option("--name", c.line.name, "the application's name, one folder name")
        ->required()
        ->check(notEmpty)
        ->type_name("NAME");
    unpackDirOption(templ, c);
    templ->add_option("--payload", c.line.payload,
                      "the payload the launcher carries: {BUILD_ID} (the default template's last folder) needs it")
        ->type_name("FILE");
    fileVersionOptions(templ, c, "the value of {VERSION}");
    templ->add_option("--application-out", c.line.applicationOutput,
                      "also writes the application resource (its name and build identity), placed as RT_RCDATA "
                      "30, without which the launcher keeps no record and removes no old version")
        ->type_name("FILE2");
    templ->add_option("--index-out", c.line.indexOutput,
                      "also writes the payload's entry index (RT_RCDATA 29), which lets a start skip decoding and "
                      "names the files the record lists; the payload must come from quorlin-pack create")
        ->type_name("FILE3");
    templ->add_flag("-q,--quiet", c.line.quiet, "no notes");
    templ->add_option("-o,--output", c.line.output, "the file to write")->required()->type_name("FILE");
}

const std::vector<std::string> COMMANDS = {"build", "create", "list", "info", "extract", "verify", "template", "init"};

[[noreturn]] void usageError(const std::string& command, const std::string& message) {
    std::string help = command.empty() ? "quorlin-pack --help" : "quorlin-pack " + command + " --help";
    fprintf(stderr, "quorlin-pack: %s%s (see '%s')\n", command.empty() ? "" : (command + ": ").c_str(),
            message.c_str(), help.c_str());
    exit(USAGE_ERROR);
}

// CLI11's "The following arguments were not expected: ..." in our words,
// with the nearest option for an unknown one.
std::string unexpected(const CLI::App& command, const std::string& message) {
    // The words after the colon; an option among them is the likelier mistake.
    std::string list = message.substr(message.find(": ") + 2), first;
    for (size_t start = 0; start < list.size();) {
        size_t end = std::min(list.find(' ', start), list.size());
        std::string word = list.substr(start, end - start);
        if (first.empty() || (word.size() > 1 && word[0] == '-' && first[0] != '-')) first = word;
        start = end + 1;
    }
    if (first.empty() || first[0] != '-') return "unexpected argument '" + escapeBytes(first) + "'";
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    std::string text = "unknown option " + escapeBytes(first.substr(0, first.find('=')));
    if (auto nearest = nearestName(first.substr(0, first.find('=')), names)) text += "; did you mean " + *nearest + "?";
    return text;
}

// build's options as a project file's keys: the file takes every option
// under its own name, so both come from this one table. Left out: --help,
// --config itself, and --version, the file version's old name, which a file
// written today has no use for.
std::vector<ProjectKey> projectKeys(const CLI::App& build) {
    std::vector<ProjectKey> keys;
    for (const CLI::Option* option : build.get_options()) {
        if (option->get_positional()) {
            keys.push_back({"app", ValueKind::Path, option->get_description()});
            continue;
        }
        const std::string name = option->get_lnames().front();
        if (name == "help" || name == "config" || name == "version") continue;
        // The type name without the checks' words CLI11 adds after a ':'.
        const std::string typeName = option->get_type_name(), type = typeName.substr(0, typeName.find(':'));
        ValueKind kind = option->get_expected_max() == 0                                             ? ValueKind::Flag
                         : option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll ? ValueKind::List
                         : type == "N"                                                          ? ValueKind::Number
                         : type.rfind("FILE", 0) == 0                                           ? ValueKind::Path
                                                                                                : ValueKind::Text;
        keys.push_back({name, kind, option->get_description()});
    }
    return keys;
}

// The project file's settings, each given to its option as the command line
// would give it, with the option's own checks; an option the command line
// gave keeps its value (a list too: the command line's replaces the file's).
// Returns the file read, or an empty path when none is.
std::filesystem::path applyProjectFile(CLI::App& build, Commands& c, bool argumentsGiven) {
    std::filesystem::path file = pathFromUtf8(c.config);
    if (c.config.empty()) {
        // A folder or payload on the command line is a build of its own: a
        // quorlin.toml that happens to lie in the current folder stays unread.
        if (!c.packageFile.empty() || !c.line.payload.empty()) return {};
        file = PROJECT_FILE_NAME;
        std::error_code error;
        if (!std::filesystem::exists(file, error)) {
            usageError("build", "APP_DIR is required (or --payload FILE, or a quorlin.toml in the current folder: "
                                "quorlin-pack init APP_DIR writes one)");
        }
    }
    std::vector<ProjectSetting> settings;
    try {
        settings = readProjectFile(file, projectKeys(build));
    } catch (const PackError& error) {
        usageError("build", error.what());
    }
    // One kind, console or windowed: the command line's choice wins over
    // either key of the file.
    const bool kindGiven = build.get_option("--console")->count() + build.get_option("--windowed")->count() > 0;
    for (const ProjectSetting& setting : settings) {
        CLI::Option* option = build.get_option(setting.key == "app" ? "APP_DIR" : "--" + setting.key);
        if (setting.key == "arg") {
            // Taken as they are, as the command line's are: an empty one
            // stays an argument, which an option parser would drop.
            if (!argumentsGiven) c.fixedArgumentsOfFile = setting.values;
            continue;
        }
        // An empty list sets what leaving the key out sets.
        if (setting.values.empty() || option->count() > 0 ||
            ((setting.key == "console" || setting.key == "windowed") && kindGiven)) {
            continue;
        }
        try {
            option->add_result(setting.values);
            option->run_callback();
        } catch (const CLI::ParseError& error) {
            // The check's words, after the key and line instead of "--key: ".
            std::string message = error.what();
            if (message.rfind(option->get_name() + ": ", 0) == 0) message.erase(0, option->get_name().size() + 2);
            usageError("build", displayPath(file) + ":" + std::to_string(setting.line) + ": " + setting.key + ": " +
                                    message);
        }
    }
    if (c.line.console && c.line.windowed) {
        usageError("build", displayPath(file) + ": console and windowed exclude each other");
    }
    return file;
}

int run(const std::string& self, std::vector<std::string> args) {
    if (args.empty()) usageError("", "no command given; the commands are build, create, list, info, extract, verify, template, init");
    if (args[0] == "help") {  // as it was: "help" and "help COMMAND" show the help
        args.erase(args.begin());
        args.push_back("--help");
    }
    if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
        std::find(COMMANDS.begin(), COMMANDS.end(), args[0]) == COMMANDS.end()) {
        std::string message = "unknown command '" + escapeBytes(args[0]) + "'";
        if (auto nearest = nearestName(args[0], COMMANDS)) message += "; did you mean '" + *nearest + "'?";
        usageError("", message);
    }
    // build's fixed arguments are taken before the parser sees them: a value
    // may be empty or begin with '-' ("--arg=", "--arg -v"), which an option
    // parser would read as a missing value or another option.
    std::vector<std::string> fixedArguments;
    bool argumentsGiven = false;
    if (args[0] == "build") {
        for (size_t i = 1; i < args.size() && args[i] != "--";) {
            if (args[i].rfind("--arg=", 0) == 0) {
                fixedArguments.push_back(args[i].substr(6));
                args.erase(args.begin() + (long)i);
                argumentsGiven = true;
            } else if (args[i] == "--arg" && i + 1 < args.size()) {
                fixedArguments.push_back(args[i + 1]);
                args.erase(args.begin() + (long)i, args.begin() + (long)i + 2);
                argumentsGiven = true;
            } else {
                i++;
            }
        }
    }
    CLI::App app(OVERVIEW, "quorlin-pack");
    app.formatter(std::make_shared<Help>());
    // A path such as /tmp/app is an argument, never a /option (CLI11's default on Windows).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("quorlin-pack ") + QUORLIN_VERSION);
    app.require_subcommand(1, 1);
    Commands c;
    unsigned cores = std::thread::hardware_concurrency();
    c.line.pack.threads = cores > 0 ? (int)cores : 1;
    buildCommandLine(app, c);
    std::string command;
    try {
        std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        CLI::App* asked = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
        fputs(asked->help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        printf("quorlin-pack %s\n", QUORLIN_VERSION);
        return 0;
    } catch (const CLI::ExtrasError& error) {
        CLI::App* at = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
        usageError(at == &app ? "" : at->get_name(), unexpected(*at, error.what()));
    } catch (const CLI::ParseError& error) {
        if (!app.get_subcommands().empty()) command = app.get_subcommands().front()->get_name();
        usageError(command, error.what());
    }
    CLI::App* chosen = app.get_subcommands().front();
    command = chosen->get_name();
    if (command == "build") {
        c.line.projectFile = applyProjectFile(*chosen, c, argumentsGiven);
        if (!argumentsGiven) fixedArguments = c.fixedArgumentsOfFile;
    }
    if (command == "build" && c.line.payload.empty()) {
        if (c.packageFile.empty()) usageError(command, "APP_DIR is required (or --payload FILE)");
        if (c.line.mainProgram.empty()) usageError(command, "--main is required");
    }
    if (command == "build" && c.line.output.empty()) usageError(command, "--output is required");
    if (command == "build" && !c.line.payload.empty() && (!c.packageFile.empty() || !c.line.mainProgram.empty())) {
        usageError(command, "--payload packs a payload file: leave out --main and APP_DIR");
    }
    c.line.arguments = fixedArguments;
    if (!c.packageFile.empty()) c.line.positionals = {c.packageFile};
    if (!c.fileVersionOld.empty()) {
        if (c.line.version.version) usageError(command, "give the file version once, as --file-version");
        fprintf(stderr, "quorlin-pack: note: %s --version is now --file-version, which cannot be taken for "
                        "quorlin-pack's own version\n", command.c_str());
        c.line.version.version = c.fileVersionOld;
    }
    c.line.self = self;
    try {
        if (command == "build") return buildCommand(c.line);
        if (command == "create") return createCommand(c.line);
        if (command == "template") return templateCommand(c.line);
        if (command == "init") return initCommand(c.line, projectKeys(*app.get_subcommand("build")));
        if (command == "list") return listCommand(c.line);
        if (command == "info") return infoCommand(c.line);
        if (command == "verify") return verifyCommand(c.line);
        return extractCommand(c.line);
    } catch (const std::filesystem::filesystem_error& error) {
        // The system's words for a path, without the library's prefix.
        endProgressLine();
        std::string where = error.path1().empty() ? "" : displayPath(error.path1()) + ": ";
        fprintf(stderr, "quorlin-pack: %s%s\n", where.c_str(), error.code().message().c_str());
        return 1;
    } catch (const std::exception& error) {
        endProgressLine();
        fprintf(stderr, "quorlin-pack: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int runPacker(const std::string& self, const std::vector<std::string>& args) { return run(self, args); }
