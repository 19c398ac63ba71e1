// The versions of the libraries whose code decides the bytes the packer
// writes, as --version prints them: the compressor above all, since another
// zstd may compress the same folder to other bytes.
#pragma once
#include <string>

namespace quorlin {

// "NAME VERSION" lines, one per library, each ending in a newline.
std::string libraryVersions();

}  // namespace quorlin
