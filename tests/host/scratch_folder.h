// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// The constructor creates the folder and the destructor deletes it, so copying is disabled: a
// copy's destructor would remove the folder while the other object still uses it.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/quorlin-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::filesystem::path write(const std::string& relative, const std::string& content) {
        std::filesystem::path file = path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
};
