// quorlin-pack's entry point on Linux: arguments are bytes, taken as UTF-8.
#include "pack_main.h"

int main(int argc, char** argv) { return runPacker(argv[0], std::vector<std::string>(argv + 1, argv + argc)); }
