// Runs the fuzz target once on every input named on the command line: files,
// and the files of named directories (not their subdirectories). Lets the
// corpus and the regression inputs run without the fuzzing engine, under any
// compiler's sanitizers. Files ending in ".md" are notes, not inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static bool replay(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so a read past its end is caught.
    uint8_t* copy = new uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), copy);
    LLVMFuzzerTestOneInput(copy, bytes.size());
    delete[] copy;
    return true;
}

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; i++) {
        fs::path named = argv[i];
        std::error_code error;
        std::vector<fs::path> inputs;
        if (fs::is_directory(named, error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(named)) {
                if (entry.is_regular_file() && entry.path().extension() != ".md") inputs.push_back(entry.path());
            }
            std::sort(inputs.begin(), inputs.end());  // the same order on every run
        } else if (fs::exists(named, error)) {
            inputs.push_back(named);
        } else {
            fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            return 1;
        }
        for (const fs::path& input : inputs) {
            if (!replay(input)) return 1;
            count++;
        }
    }
    printf("replayed %zu inputs\n", count);
    return 0;
}
