/*
 * Registers the command-line options for an application's name, unpack folder and file version,
 * and turns the parsed values into what the launcher carries. Parsing writes through references
 * into one ApplicationOptions, which must therefore outlive it. Afterwards takeOldFileVersionName
 * has to run before checkedApplication, which reads the version only under its new name.
 * placeIdentity comes last, once the payload's identity is known.
 */
#include "application_options.h"

#include <cstdio>

#include "../payload/build_record_format.h"
#include "option_checks.h"
#include "pack/build_identity.h"
#include "pack/unpack_dir.h"
#include "text/display_text.h"
#include "usage_error.h"

namespace quorlin {

void addUnpackDirOptions(CLI::App& command, ApplicationOptions& options) {
    command.add_option("--unpack-dir", options.unpackDir,
                       "the folder the launcher unpacks into (default {CACHE_DIR}\\Quorlin\\NAME\\{BUILD_ID}: each "
                       "build its own folder); it begins with {CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR} or an "
                       "absolute path, and continues with folder names, in which {BUILD_ID} (the build's identity) "
                       "and {VERSION} (the --file-version value) may stand. Without {BUILD_ID}, the versions that "
                       "use one folder share it")
        ->check(notEmpty)
        ->type_name("TEMPLATE");
    // Set through a callback so that the optional stays empty unless the option is given: an
    // explicit 0 keeps all versions, while no option means the default count.
    command
        .add_option_function<uint32_t>(
            "--keep-versions", [&options](const uint32_t& count) { options.keepVersions = count; },
            "with a template that ends in {BUILD_ID}, a start removes the folders of older builds that nothing "
            "uses, keeping the N most recently started (default 2; 0 keeps all)")
        ->check(wholeNumber)
        ->check(CLI::Range(0u, KEEP_VERSIONS_LIMIT))
        ->type_name("N");
}

void addFileVersionOptions(CLI::App& command, ApplicationOptions& options, const char* help) {
    command
        .add_option_function<std::string>(
            "--file-version", [&options](const std::string& value) { options.fileVersion = value; }, help)
        ->check(fileVersion)
        ->type_name("X.Y.Z[.W]");
    // Kept in a field of its own, so that takeOldFileVersionName can tell which name was used and
    // notice when both were.
    command.add_option("--version", options.fileVersionOldName, "the same as --file-version (its old name)")
        ->check(fileVersion)
        ->type_name("X.Y.Z[.W]");
}

void takeOldFileVersionName(const std::string& command, ApplicationOptions& options) {
    if (options.fileVersionOldName.empty()) return;
    // Giving both names is refused even when their values agree.
    if (options.fileVersion) throw UsageError(command, "give the file version once, as --file-version");
    fprintf(stderr, "quorlin-pack: note: %s --version is now --file-version, which cannot be taken for "
                    "quorlin-pack's own version\n", command.c_str());
    options.fileVersion = options.fileVersionOldName;
}

Application checkedApplication(const ApplicationOptions& options, const std::string& output, bool quiet) {
    Application app;
    app.name = options.name.empty() ? defaultApplicationName(pathFromUtf8(output)) : toUtf16(options.name);
    checkApplicationName(app.name);
    // The name must be settled by now, since the default template is built from it.
    app.unpackTemplate = options.unpackDir.empty() ? defaultUnpackTemplate(app.name) : toUtf16(options.unpackDir);
    // The identity is not known yet, so this is an upper bound on the folder's length; build
    // checks the fixed arguments and a ready-made payload against it.
    app.unpackDirectoryUnits = checkUnpackTemplate(app.unpackTemplate, options.fileVersion);
    // A count to keep means nothing where old versions are never removed.
    if (options.keepVersions && !endsWithBuildId(app.unpackTemplate) && !quiet) {
        fprintf(stderr, "quorlin-pack: note: --keep-versions has no effect: only a template that ends in "
                        "\\{BUILD_ID} has old versions removed\n");
    }
    return app;
}

void placeIdentity(const ApplicationOptions& options, const Application& app, uint64_t identity,
                   std::u16string& unpackTemplate, std::string& applicationBytes) {
    unpackTemplate = replacePackingVariables(app.unpackTemplate, identity, options.fileVersion);
    // Tests the template as given, because in the replaced one {BUILD_ID} has already become the
    // identity. Any other template gets 0, which removes nothing: --keep-versions 5 counts as 5
    // with a template ending in \{BUILD_ID} and as 0 otherwise.
    uint32_t keep = endsWithBuildId(app.unpackTemplate) ? options.keepVersions.value_or(DEFAULT_KEEP_VERSIONS) : 0;
    applicationBytes = applicationResource(app.name, identity, keep);
}

}  // namespace quorlin
