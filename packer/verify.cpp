// quorlin-pack verify: the whole payload decoded, every CRC-32 and name
// checked by the launcher's own rules, and the resources the launcher reads.
#include <cinttypes>
#include <cstdio>

#include "command.h"
#include "pack/payload_check.h"
#include "pack/payload_reader.h"
#include "pe/manifest.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

namespace {

struct VerifyOptions {
    std::string file;
};

// FILE is required, so parsing fails before run could see an empty path.
void addOptions(CLI::App& verify, VerifyOptions& o, CommandContext&) {
    verify.description(
        "usage: quorlin-pack verify APP.exe|FILE\n\n"
        "Decodes the whole payload, checks the CRC-32 of every entry and applies the\n"
        "launcher's own rules to every name (it stays below the unpack directory, names\n"
        "no device, needs no file to be a folder) and to the main program's length;\n"
        "reports the first fault and exits with 1.");
    verify.add_option("FILE", o.file, "a packed executable or a payload file")->required();
}

int run(VerifyOptions& o, CLI::App&, const CommandContext&) {
    fs::path file = pathFromUtf8(o.file);
    // A named local, so that the view handed to packageOf stays valid for as long as package is
    // used below.
    FileBytes bytes(file, "file");
    Package package = packageOf(bytes.view(), file);
    // No result is tested here: a fault has to leave as an exception, which skips the "ok" line
    // and the return of 0.
    VerifiedPackage verified = verifyPackage(package);
    std::string manifest;
    // The level is optional and read only when present; otherwise manifest stays empty and adds
    // nothing to the line.
    if (verified.executionLevel) {
        manifest = std::string("; the manifest is well formed and asks for ") + executionLevelName(*verified.executionLevel);
    }
    // Each optional part is either empty or begins with "; ", so any combination of them reads as
    // one sentence. A new part should keep to that form.
    printf("ok: %" PRIu64 " files, %" PRIu64 " bytes, every CRC-32 matches and the launcher accepts every name%s%s%s\n",
           verified.payload.files, verified.payload.bytes, package.entryIndex ? "; the entry index matches too" : "",
           verified.fixedArguments ? "; the fixed arguments can be used" : "", manifest.c_str());
    return 0;
}

}  // namespace

Command verifyCommand() { return makeCommand<VerifyOptions>("verify", addOptions, run); }

}  // namespace quorlin
