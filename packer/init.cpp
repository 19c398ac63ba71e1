// quorlin-pack init: the first quorlin.toml of a project, written from what
// the application folder holds, with every other build option commented out.
#include <cstdio>

#include "command.h"
#include "pack/output_file.h"
#include "pack/project_init.h"
#include "project_settings.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

struct InitOptions {
    std::string folder;
    bool force = false;  // an existing quorlin.toml is replaced
};

void addOptions(CLI::App& init, InitOptions& o, CommandContext&) {
    init.description(
        "usage: quorlin-pack init APP_DIR [--force]\n\n"
        "Writes quorlin.toml in the current folder for packing APP_DIR: its single .exe\n"
        "as the main program, the name and output from it, the identity fields from\n"
        "its version resource, and every other build option commented out with its\n"
        "default. Then quorlin-pack build, with no folder, packs it.");
    init.add_option("APP_DIR", o.folder, "the application folder")->required();
    init.add_flag("--force", o.force, "replace a quorlin.toml that is already there");
}

// The file is written whole or not at all, and an existing one (a project's
// own settings, perhaps edited by hand) is replaced only when asked. Its keys
// are build's options.
int run(InitOptions& o, CLI::App& init, const CommandContext&) {
    const fs::path file = PROJECT_FILE_NAME;
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::not_found && !o.force) {
        throw PackError(std::string(PROJECT_FILE_NAME) + " is already here; --force replaces it");
    }
    std::vector<ProjectKey> keys = projectKeys(*init.get_parent()->get_subcommand("build"));
    std::string text = initialProjectFile(pathFromUtf8(o.folder), o.folder, keys);
    checkOutputPath(file, {});
    OutputFile output(file, false);
    output.write(text.data(), text.size());
    output.commit();
    fprintf(stderr, "quorlin-pack: wrote %s; quorlin-pack build packs it\n", PROJECT_FILE_NAME);
    return 0;
}

}  // namespace

Command initCommand() { return makeCommand<InitOptions>("init", addOptions, run); }

}  // namespace quorlin
