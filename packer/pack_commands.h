// The commands of quorlin-pack, behind its argument parsing.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/payload_check.h"
#include "pack/payload_writer.h"
#include "pack/progress.h"
#include "pack/project_file.h"
#include "pe/version_resource.h"

namespace quorlin {

struct CommandLine {
    std::vector<std::string> positionals;
    std::string mainProgram, output, icon, stub, self;
    std::string depfile;  // build, create: where the inputs read are listed for a build tool
    std::filesystem::path projectFile;  // build: the project file read, if any (an input too)
    std::string name, unpackDir;  // empty: the defaults
    std::optional<uint32_t> keepVersions;  // none: DEFAULT_KEEP_VERSIONS
    // template: the payload it is for, where the application resource and the
    // entry index go; build: a payload create wrote, packed instead of APP_DIR
    std::string payload, applicationOutput, indexOutput;
    std::vector<std::string> exclude;  // patterns of files left out
    VersionInfo version;
    PackOptions pack;
    bool quiet = false;  // no progress and no summary line
    bool progress = false;  // progress lines even when standard error is no terminal
    bool dryRun = false;    // build: list what would be packed, write nothing
    bool json = false;   // list: one JSON document
    bool force = false;  // extract: a destination that holds files is replaced
    bool console = false, windowed = false;  // build: neither means the main program's kind
    bool noProgress = false;                 // build: the launcher shows no progress window
    std::optional<std::string> progressText;  // build: the progress window's line
    std::string target;  // build: "linux-x64" or "windows-x64"; empty: the main program's
    std::string splash;                      // build: the splash image's file (PNG or BMP)
    std::vector<std::string> arguments;      // build: fixed arguments, in order
    std::string executionLevel;              // build: empty: the main program's
};

int createCommand(const CommandLine& line);
int buildCommand(const CommandLine& line);
int listCommand(const CommandLine& line);
int infoCommand(const CommandLine& line);
int extractCommand(const CommandLine& line);
int verifyCommand(const CommandLine& line);
int templateCommand(const CommandLine& line);
// Writes quorlin.toml in the current folder for the folder positionals[0].
int initCommand(const CommandLine& line, const std::vector<ProjectKey>& keys);

}  // namespace quorlin
