/*
 * Ranks candidate names by their likeness to a mistyped word and words the hint for an error
 * message. DidYouMean formats what CloseMatches selects, and CloseMatches scores each candidate
 * with EditDistance, falling back on a substring search for those too far off. Comparisons fold
 * ASCII case through Lower, while the names returned keep their own spelling. Nothing is kept
 * between calls.
 */
#include "suggest.h"

#include <algorithm>
#include <numeric>

namespace quorvctl {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (EqualsIgnoringCase(text.substr(i, word.size()), word)) return true;
    }
    return false;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the dynamic-programming table: two back for transpositions.
    const std::size_t n = b.size();
    std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
    // Row 0: turning an empty prefix of a into j characters of b takes j insertions.
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // Two neighbouring characters swapped count as one edit, not two: "stauts" to "status"
            // is 1. The step starts from the row two back, before both characters.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // After both swaps before holds row i-1 and previous row i; current gets the oldest
        // buffer, which the next round overwrites.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

std::vector<std::string> CloseMatches(std::string_view word, const std::vector<std::string>& candidates,
                                      std::size_t limit) {
    // One edit for words of up to 5 characters, 2 for 6 to 8, 3 for 9 to 11.
    const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
    struct Scored {
        std::size_t distance;
        bool prefix;            // the candidate starts with the word
        std::size_t extra;      // difference in length
        const std::string* candidate;
    };
    std::vector<Scored> scored;
    for (const std::string& candidate : candidates) {
        std::size_t distance = EditDistance(word, candidate);
        if (distance > allowed) {
            // Shorter words occur inside too many names to be a useful hint.
            if (word.size() < 3 || !ContainsIgnoringCase(candidate, word)) continue;
            distance = allowed + 1;  // after the near misses
        }
        const bool prefix = candidate.size() >= word.size() && EqualsIgnoringCase(candidate.substr(0, word.size()), word);
        const std::size_t extra = candidate.size() > word.size() ? candidate.size() - word.size() : word.size() - candidate.size();
        scored.push_back({distance, prefix, extra, &candidate});
    }
    // Near misses come first, then names that begin with the word, then those closest in length;
    // full ties keep the order of candidates.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) {
        if (x.distance != y.distance) return x.distance < y.distance;
        if (x.prefix != y.prefix) return x.prefix;
        return x.extra < y.extra;
    });
    std::vector<std::string> result;
    for (const Scored& s : scored) {
        const std::string& candidate = *s.candidate;
        if (result.size() == limit) break;
        // Only exact repeats are dropped: names that differ in case both stay.
        if (std::find(result.begin(), result.end(), candidate) == result.end()) {
            result.push_back(candidate);
        }
    }
    return result;
}

std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates,
                       std::size_t limit) {
    const auto close = CloseMatches(word, candidates, limit);
    if (close.empty()) return {};
    std::string text = "; did you mean";
    for (std::size_t i = 0; i < close.size(); ++i) text += (i ? ", " : " ") + close[i];
    return text + "?";
}

}  // namespace quorvctl
