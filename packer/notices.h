// The third-party notices of each launcher, compiled into the packer: what
// `notices` prints and `build --notices FILE` writes.
#pragma once
#include <string>

#include "folder_packing.h"  // Target

namespace quorlin {

// Exactly the text an application packed for the target must carry.
const char* launcherNotices(Target target);
// Writes it to the file (checked as every output is; missing folders made).
void writeNotices(const std::string& file, Target target);

}  // namespace quorlin
