// Times the look made before an old build is removed (whether any other
// process uses something below its folder) on the folder given, for the
// cost on a build of many files: in-use-check FOLDER [ROUNDS]
#include "../../os/os.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: in-use-check FOLDER [ROUNDS]\n");
        return 2;
    }
    std::u16string folder(argv[1], argv[1] + strlen(argv[1]));  // ASCII paths
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    bool used = false;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) used = osProcessUsesBelow(folder.c_str(), OS_INVALID_FILE, nullptr, nullptr);
    double each = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / rounds;
    printf("%s: %s, %.1f ms a look (%d rounds)\n", argv[1], used ? "in use" : "not in use", each, rounds);
    return 0;
}
