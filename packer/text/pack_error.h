// The error every part of the packer throws: its message is what the user
// reads after "quorlin-pack: ".
#pragma once
#include <stdexcept>

namespace quorlin {

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace quorlin
