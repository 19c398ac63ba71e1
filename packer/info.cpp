// quorlin-pack info: what a packed executable or a payload file says of the
// application (name, template, kind, version, icon, splash, entry index,
// sizes, signature), as text or JSON.
#include <cstdio>

#include "command.h"
#include "pack/package_info.h"
#include "text/display_text.h"

namespace quorlin {

namespace {

struct InfoOptions {
    std::string file;
    bool json = false;
};

void addOptions(CLI::App& info, InfoOptions& o, CommandContext&) {
    info.description(
        "usage: quorlin-pack info APP.exe|FILE [--json]\n\n"
        "The application's name, unpack-directory template, kind (console or\n"
        "windowed), version fields, icon, entry index (present, bound to the\n"
        "payload), payload and executable sizes and signature.");
    info.add_option("FILE", o.file, "a packed executable or a payload file")->required();
    info.add_flag("--json", o.json, "one JSON document instead");
}

int run(InfoOptions& o, CLI::App&, const CommandContext&) {
    PackageInfo info = readPackageInfo(pathFromUtf8(o.file));
    if (o.json) printf("{%s}\n", packageInfoJson(info).c_str());
    else fputs(packageInfoText(info).c_str(), stdout);
    return 0;
}

}  // namespace

Command infoCommand() { return makeCommand<InfoOptions>("info", addOptions, run); }

}  // namespace quorlin
