// quorlin-pack create: only the payload, for a launcher linked with it at
// build time (template writes the resources such a launcher carries).
#include "application_options.h"
#include "command.h"
#include "folder_options.h"
#include "folder_packing.h"
#include "option_checks.h"
#include "../payload/build_record_format.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

struct CreateOptions {
    FolderOptions folder;
    // The name and template only check that the main program's path fits
    // below the unpack directory.
    ApplicationOptions application;
};

void addOptions(CLI::App& create, CreateOptions& o, CommandContext&) {
    create.description(
        "usage: quorlin-pack create APP_DIR -m RELPATH -o FILE [options]\n\n"
        "Writes only the payload, for a launcher linked with it at build time.\n"
        "quorlin-pack template writes the template such a launcher carries.");
    addFolderOptions(create, o.folder, "the payload file to write; written whole or not at all", true);
    create.add_option("--name", o.application.name,
                      "the application's name, used only to check that the main program's path fits below "
                      "the unpack directory (default: the output file's name without .exe)")
        ->check(notEmpty)
        ->type_name("NAME");
    create.add_option("--unpack-dir", o.application.unpackDir,
                      "the unpack-directory template, used only to check that the main program's path fits "
                      "below it (default {CACHE_DIR}\\Quorlin\\NAME\\{BUILD_ID})")
        ->check(notEmpty)
        ->type_name("TEMPLATE");
    create.add_option_function<uint32_t>("--keep-versions", [](const uint32_t&) {},
                                         "accepted for the same command line as build; create writes no launcher")
        ->check(wholeNumber)
        ->check(CLI::Range(0u, KEEP_VERSIONS_LIMIT))
        ->type_name("N");
}

int run(CreateOptions& o, CLI::App&, const CommandContext&) {
    fs::path output = pathFromUtf8(o.folder.output);
    Packing packing;
    Application app = checkedApplication(o.application, o.folder.output, o.folder.quiet);
    makeOutputFolder(output);
    FolderScan scan = scanFolder(o.folder, "", app, output, {}, false);
    std::string rule = depfileRule(o.folder, output, scan.read);
    OutputFile file(output, false);
    // The payload carries its content checksum (Packing writes it always), so
    // that template can bind an entry index to it later; none is written now.
    packing.run(o.folder, scan.entries, file, false);
    file.commit();
    writeDepfile(o.folder, output, rule);
    printSummary(o.folder, packing, output, file.size());
    return 0;
}

}  // namespace

Command createCommand() { return makeCommand<CreateOptions>("create", addOptions, run); }

}  // namespace quorlin
