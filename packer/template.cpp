// quorlin-pack template: the resources a launcher linked with its payload at
// build time carries (the unpack-directory template, and with the payload
// the application resource and the entry index), each written to a file.
#include "application_options.h"
#include "command.h"
#include "option_checks.h"
#include "pack/build_identity.h"
#include "pack/output_file.h"
#include "pack/payload_reader.h"
#include "pack/unpack_dir.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

struct TemplateOptions {
    ApplicationOptions application;
    std::string payload;  // the payload the launcher carries
    std::string output, applicationOutput, indexOutput;
    bool quiet = false;  // no notes
};

void addOptions(CLI::App& templ, TemplateOptions& o, CommandContext&) {
    templ.description(
        "usage: quorlin-pack template --name NAME [--unpack-dir TEMPLATE] [--payload FILE]\n"
        "                             [--file-version X.Y.Z] [--keep-versions N]\n"
        "                             [--application-out FILE2] [--index-out FILE3] -o FILE\n\n"
        "Checks the unpack-directory template as build does and writes it as a\n"
        "launcher carries it (UTF-16LE with its NUL unit), for a launcher linked\n"
        "with its payload at build time, which places it as RT_RCDATA 28.");
    templ.add_option("--name", o.application.name, "the application's name, one folder name")
        ->required()
        ->check(notEmpty)
        ->type_name("NAME");
    addUnpackDirOptions(templ, o.application);
    templ.add_option("--payload", o.payload,
                     "the payload the launcher carries: {BUILD_ID} (the default template's last folder) needs it")
        ->type_name("FILE");
    addFileVersionOptions(templ, o.application, "the value of {VERSION}");
    templ.add_option("--application-out", o.applicationOutput,
                     "also writes the application resource (its name and build identity), placed as RT_RCDATA "
                     "30, without which the launcher keeps no record and removes no old version")
        ->type_name("FILE2");
    templ.add_option("--index-out", o.indexOutput,
                     "also writes the payload's entry index (RT_RCDATA 29), which lets a start skip decoding and "
                     "names the files the record lists; the payload must come from quorlin-pack create")
        ->type_name("FILE3");
    templ.add_flag("-q,--quiet", o.quiet, "no notes");
    templ.add_option("-o,--output", o.output, "the file to write")->required()->type_name("FILE");
}

// A template that names {BUILD_ID} (the default does) needs the payload it
// is made for; so does the application resource.
int run(TemplateOptions& o, CLI::App&, const CommandContext&) {
    takeOldFileVersionName("template", o.application);
    fs::path output = pathFromUtf8(o.output);
    checkOutputPath(output, {});
    Application app = checkedApplication(o.application, o.output, o.quiet);
    std::u16string unpackTemplate;
    std::string applicationBytes, index;
    if (!o.payload.empty()) {
        fs::path file = pathFromUtf8(o.payload);
        FileBytes bytes(file, "file");
        std::string_view payload = packageOf(bytes.view(), file).payload;
        std::vector<EntryInfo> entries;
        placeIdentity(o.application, app, buildIdentity(payload, &entries), unpackTemplate, applicationBytes);
        if (!o.indexOutput.empty()) {
            index = encodeEntryIndex(payload, entries);  // refused for a frame without its content checksum
        }
    } else {
        const std::optional<std::string>& version = o.application.fileVersion;
        unpackTemplate = replacePackingVariables(app.unpackTemplate, 0, version);
        // Two identities give two texts only when the template names {BUILD_ID}.
        if (unpackTemplate != replacePackingVariables(app.unpackTemplate, 1, version)) {
            throw PackError("the unpack-directory template uses {BUILD_ID}: give --payload FILE, the payload it is for");
        }
        if (!o.applicationOutput.empty() || !o.indexOutput.empty()) {
            throw PackError("--application-out and --index-out need --payload FILE");
        }
    }
    writeOutputFile(output, unpackTemplateResource(unpackTemplate), false);
    if (!o.applicationOutput.empty()) writeOutputFile(pathFromUtf8(o.applicationOutput), applicationBytes, false);
    if (!o.indexOutput.empty()) writeOutputFile(pathFromUtf8(o.indexOutput), index, false);
    return 0;
}

}  // namespace

Command templateCommand() { return makeCommand<TemplateOptions>("template", addOptions, run); }

}  // namespace quorlin
