// Walks an application folder into the entry list of a payload.
#pragma once
#include <filesystem>
#include <vector>

#include "payload_writer.h"

namespace quorlin {

// The main program first, then every other file: each directory's files
// before its subdirectories, both in ascending order of UTF-16 code units.
// Throws PackError for a missing folder or main program and for anything in
// the folder that is not a regular file or directory.
// folders, when given, receives every folder walked, the top one first (its
// name empty; others as entry names are, with '\' between folders).
struct ScannedFolder {
    std::u16string name;
    std::filesystem::path path;
};
std::vector<PackEntry> scanApplication(const std::filesystem::path& folder, const std::filesystem::path& mainProgram,
                                       std::vector<ScannedFolder>* folders = nullptr);

// path is root or lies below it, compared component by component (give both
// in the same form: canonical, or as given).
bool isInside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace quorlin
