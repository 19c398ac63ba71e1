// Tells a file that this packer wrote (a packed executable or a payload file)
// from a few of its bytes, without reading the payload: how an earlier
// output lying in the application folder is told from the application's own
// files.
#pragma once
#include <filesystem>

namespace quorlin {

// A payload file: the header "QZY" and a trailer that gives the file's length.
bool isPayloadFile(const std::filesystem::path& file);
// An executable whose resource tree holds RT_RCDATA 27 beginning with "QZY",
// or a Linux one whose carried items hold such a payload.
bool isPackedExecutable(const std::filesystem::path& file);

}  // namespace quorlin
