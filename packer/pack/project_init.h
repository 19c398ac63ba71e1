// The first quorlin.toml of a project, as `quorlin-pack init` writes it from
// what the application folder holds.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "project_file.h"

namespace quorlin {

// The file's text for the folder app, written in it as appText (as the user
// named it, relative to the file's folder or absolute): the single .exe at
// the folder's top as main (several or none: a comment saying so), name and
// output from it, the identity fields from its version resource, and every
// other key commented out with its default and its help. Throws PackError
// when app is not a folder.
std::string initialProjectFile(const std::filesystem::path& app, const std::string& appText,
                               const std::vector<ProjectKey>& keys);

}  // namespace quorlin
