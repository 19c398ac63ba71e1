// The commands of quorlin-pack, behind its argument parsing.
#pragma once
#include <string>
#include <vector>

#include "payload_writer.h"
#include "progress.h"

namespace quorlin {

struct CommandLine {
    std::vector<std::string> positionals;
    std::string mainProgram, output, icon, stub, self;
    PackOptions pack;
    bool quiet = false;
};

int createCommand(const CommandLine& line);
int buildCommand(const CommandLine& line);
int listCommand(const CommandLine& line);
int extractCommand(const CommandLine& line);
int verifyCommand(const CommandLine& line);

// The launcher's unpack directory is not known at pack time; this much room
// is kept for it (a user's local application-data folder and "\Quorlin").
constexpr size_t UNPACK_DIRECTORY_RESERVE = 260;
constexpr size_t CHILD_PATH_UNITS = 1023;

}  // namespace quorlin
