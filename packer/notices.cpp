// quorlin-pack notices: the third-party notices an application packed with a
// launcher must carry, for the launcher's own libraries. The texts are made
// at build time from Debian's copyright files (cmake/notices.cmake) and
// compiled in, so the packer needs no file beside it to answer.
#include "notices.h"

#include <cstdio>

#include "command.h"
#include "launcher_notices.h"
#include "pack/output_file.h"
#include "text/display_text.h"
#include "usage_error.h"

namespace quorlin {

namespace fs = std::filesystem;

const char* launcherNotices(Target target) {
    return target == Target::Linux ? LINUX_LAUNCHER_NOTICES : WINDOWS_LAUNCHER_NOTICES;
}

void writeNotices(const std::string& file, Target target) {
    fs::path path = pathFromUtf8(file);
    makeOutputFolder(path);  // beside the executable in dist/, say, made as its folder is
    checkOutputPath(path, {});
    writeOutputFile(path, launcherNotices(target), false);
}

namespace {

struct NoticesOptions {
    std::string target = "windows-x64";
    std::string output;  // empty: standard output
};

void addOptions(CLI::App& notices, NoticesOptions& o, CommandContext&) {
    notices.description(
        "usage: quorlin-pack notices [--target windows-x64|linux-x64] [-o FILE]\n\n"
        "Writes the third-party notices an application packed for that system must\n"
        "carry: the licences of the libraries linked into the launcher that every\n"
        "executable is a copy of. Ship the text with the application. `build\n"
        "--notices FILE` writes the same for the executable it makes.");
    notices.add_option("--target", o.target, "the system the executables are for (default windows-x64)")
        ->check(CLI::IsMember({"windows-x64", "linux-x64"}))
        ->type_name("SYSTEM");
    notices.add_option("-o,--output", o.output, "the file to write (default: standard output)")->type_name("FILE");
}

int run(NoticesOptions& o, CLI::App&, const CommandContext&) {
    Target target = o.target == "linux-x64" ? Target::Linux : Target::Windows;
    if (o.output.empty()) {
        fputs(launcherNotices(target), stdout);
    } else {
        writeNotices(o.output, target);
    }
    return 0;
}

}  // namespace

Command noticesCommand() { return makeCommand<NoticesOptions>("notices", addOptions, run); }

}  // namespace quorlin
