// The nearest of some known names to a mistyped one, for "did you mean"
// hints in messages.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quorlin {

// The candidate with the fewest single-character edits (a swap of two
// neighbours counts one) from wanted, letters
// compared ignoring ASCII case; none when even that one differs in more than
// a third of its characters (a hint that far off would mislead).
std::optional<std::string> nearestName(const std::string& wanted, const std::vector<std::string>& candidates);

}  // namespace quorlin
