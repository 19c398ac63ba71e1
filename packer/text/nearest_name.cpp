/*
 * Finds the known name closest to a mistyped one. nearestName measures each candidate with
 * editDistance, keeps the smallest distance and only then decides whether it is near enough to
 * offer.
 */
#include "nearest_name.h"

#include <algorithm>
#include <cctype>

namespace quorlin {

// Optimal string alignment: insertions, deletions, substitutions and the
// swap of two neighbours ("biuld") each count one.
static size_t editDistance(const std::string& a, const std::string& b) {
    auto fold = [](char c) { return (char)std::tolower((unsigned char)c); };
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 are pure deletions and insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            size_t cost = fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::optional<std::string> nearestName(const std::string& wanted, const std::vector<std::string>& candidates) {
    const std::string* best = nullptr;
    size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        size_t distance = editDistance(wanted, candidate);
        // Strictly less, so the earliest of equally near candidates wins.
        if (!best || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    // Multiplying avoids a rounded third: one edit in five characters passes (3 > 5 is false), two
    // do not (6 > 5).
    if (!best || bestDistance * 3 > std::max(wanted.size(), best->size())) return std::nullopt;
    return *best;
}

}  // namespace quorlin
