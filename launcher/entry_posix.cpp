// The Linux launcher's entry point. The shared run sequence takes its first
// argument in UTF-16; the rest it reads through the seam. It ends as the
// child did: with its exit code, or by the signal that ended it.
#include "run.h"
#include "../os/os.h"

int main(int, char** argv) {
    char16_t* argument0 = osArgumentToWide(argv[0] != nullptr ? argv[0] : "");
    int32_t code = runLauncher(argument0);
    osEndAsChildDid(code);
    return code;
}
