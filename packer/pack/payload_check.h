// What verify judges: a payload is good only when the launcher would unpack
// all of it and could start its main program.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../../payload/payload_format.h"
#include "../pe/manifest.h"
#include "payload_reader.h"
#include "payload_writer.h"

namespace quorlin {

// The room kept for the launcher's unpack directory where it is not known: a
// payload file, or a launcher without a template of its own (a user's local
// application-data folder and "\Quorlin"). An executable's own template gives
// its own bound (unpack_dir.h).
constexpr size_t UNPACK_DIRECTORY_RESERVE = 260;
constexpr size_t CHILD_PATH_UNITS = CHILD_PROGRAM_PATH_CAPACITY - 1;

// The names seen so far, folded as Windows compares them, as a tree of
// their components: each folder is held once, however many names it is
// on the way to, so the memory stays in proportion to the names read.
struct LauncherNames {
    struct Node {
        bool file = false;
        std::map<std::u16string, size_t> children;  // by component, the index of its node
    };
    std::vector<Node> nodes = {Node{}};  // the unpack directory first
    size_t count = 0;
    size_t unpackDirectoryUnits = UNPACK_DIRECTORY_RESERVE;  // at most
};

// Throws PackError, naming the entry, for a name the launcher refuses (the
// launcher's own rules: containment, device names), a character Windows
// refuses in file names, a file where an earlier entry needs a folder or the
// reverse, and a first entry (the main program) whose path would not fit the
// launcher's child program path.
void checkLauncherName(LauncherNames& seen, const std::u16string& name);

struct VerifiedPayload {
    uint64_t files = 0, bytes = 0;
    std::vector<EntryInfo> entries;
    uint64_t identity = 0;  // buildIdentity's, from the same decoding
    std::string mainHead;   // the main program's first bytes (PROGRAM_HEAD_BYTES), which tell its kind
};

// Decodes the whole payload, applies checkLauncherName to every entry and
// checks every CRC-32. Throws PackError for the first fault. onEntry and
// onData, when given, see each entry and its data as readPayload shows them,
// for a caller that writes what it checks.
VerifiedPayload verifyPayload(std::string_view resource, size_t unpackDirectoryUnits = UNPACK_DIRECTORY_RESERVE,
                              const std::function<void(const EntryInfo&)>& onEntry = nullptr,
                              const std::function<void(std::string_view)>& onData = nullptr);

// What verify checks of a file (as packageOf read it): an executable's
// manifest (well formed: Windows starts nothing else), the fixed arguments
// and the unpack-directory template its launcher carries, the payload
// (verifyPayload, with the template's bound on the main program's name), the
// entry index beside it (checkEntryIndex) and the build identity it carries.
// Decodes the payload once. Throws PackError for the first fault.
struct VerifiedPackage {
    VerifiedPayload payload;
    std::optional<ExecutionLevel> executionLevel;  // it carries a manifest, well formed, that asks for it
    bool fixedArguments = false;  // it carries some, and they can be used
};
VerifiedPackage verifyPackage(const Package& package);

// An entry index beside the payload must be one the launcher uses: well
// formed, bound to this payload, and listing exactly the stream's entries.
// Throws PackError naming the first difference.
void checkEntryIndex(std::string_view index, std::string_view payload, const std::vector<EntryInfo>& stream);

}  // namespace quorlin
