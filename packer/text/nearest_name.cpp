#include "nearest_name.h"

#include <algorithm>
#include <cctype>

namespace quorlin {

static size_t editDistance(const std::string& a, const std::string& b) {
    auto fold = [](char c) { return (char)std::tolower((unsigned char)c); };
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::optional<std::string> nearestName(const std::string& wanted, const std::vector<std::string>& candidates) {
    const std::string* best = nullptr;
    size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        size_t distance = editDistance(wanted, candidate);
        if (!best || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (!best || bestDistance * 3 > std::max(wanted.size(), best->size())) return std::nullopt;
    return *best;
}

}  // namespace quorlin
