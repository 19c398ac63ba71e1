// The Linux launcher's entry point. The shared run sequence takes the
// arguments in UTF-16. It ends as the child did: with its exit code, or by
// the signal that ended it.
#include <cstdlib>

#include "command_line.h"
#include "run.h"
#include "../os/os.h"

int main(int argc, char** argv) {
    char16_t* argument0 = osArgumentToWide(argv[0] != nullptr ? argv[0] : "");
    // Converted up front; one that cannot be (out of memory) fails the
    // launch where the child's arguments are built.
    LauncherArguments arguments = {argument0, nullptr, argc, 0};
    auto** all = (char16_t**)calloc((size_t)argc + 1, sizeof(char16_t*));
    for (int i = 0; all != nullptr && i < argc; i++) {
        all[i] = osArgumentToWide(argv[i]);
        if (all[i] == nullptr) all = nullptr;
    }
    arguments.all = all;
    if (all == nullptr) arguments.unreadError = (int32_t)osLastError();
    int32_t code = runLauncher(&arguments);
    osEndAsChildDid(code);
    return code;
}
