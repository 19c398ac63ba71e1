// quorlin-pack's entry point on Windows: the C runtime gives the arguments in
// UTF-16 (wmain, linked with -municode).
#include "pack_main.h"
#include "text/display_text.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.push_back(quorlin::toUtf8((const char16_t*)argv[i]));
    return runPacker(quorlin::toUtf8((const char16_t*)argv[0]), args);
}
