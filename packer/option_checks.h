// The checks several commands' options share, each in CLI11's form: a check
// returns the fault's words, which become the usage error "--OPTION: WORDS".
#pragma once
#include <CLI/CLI.hpp>

namespace quorlin {

// A whole number before its range is checked: "--level=abc" is not a number,
// rather than out of range.
extern const CLI::Validator wholeNumber;

extern const CLI::Validator notEmpty;

// X.Y.Z or X.Y.Z.W, as a version resource takes it.
extern const CLI::Validator fileVersion;

}  // namespace quorlin
