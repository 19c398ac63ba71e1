// The options build and create share: the application folder, its main
// program, the output, what is left out, and how the payload is compressed
// and reported.
#pragma once
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "pack/payload_writer.h"

namespace quorlin {

struct FolderOptions {
    FolderOptions();  // one compression thread per core
    std::string folder;       // APP_DIR; empty when none was given
    std::string mainProgram;  // relative to the folder
    std::string output;
    std::vector<std::string> exclude;  // patterns of files left out
    PackOptions pack;                  // the level and the threads
    bool quiet = false;     // no progress and no summary line
    bool progress = false;  // progress lines even when standard error is no terminal
    std::string depfile;    // where the inputs read are listed for a build tool
    std::string depfileTarget;  // the rule's target as written; empty: the output's absolute path
};

// build may take a payload file instead of a folder: there APP_DIR, --main
// and --output are checked after parsing (required false).
void addFolderOptions(CLI::App& command, FolderOptions& options, const std::string& outputHelp, bool required);

}  // namespace quorlin
