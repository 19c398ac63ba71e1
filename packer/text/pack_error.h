// The error every part of the packer throws: its message is what the user
// reads after "quorlin-pack: ".
#pragma once
#include <stdexcept>

namespace quorlin {

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A path the packer was told to write that it will not write (an input, a
// device, the other thing it writes): the command line's fault, so the run
// ends with exit code 2, as for a usage error.
struct RefusedOutput : PackError {
    using PackError::PackError;
};

}  // namespace quorlin
