// Close matches for a mistyped name: case-insensitive edit distance with transpositions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvctl {

// Optimal string alignment distance between a and b, ignoring ASCII case.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidates closest to word, best first: those within a distance that grows with the
// length of the word, and those that contain the word (from three characters on). At most
// limit of them; duplicates are dropped.
std::vector<std::string> CloseMatches(std::string_view word, const std::vector<std::string>& candidates,
                                      std::size_t limit = 6);

// "; did you mean a, b?" for the close matches of word among candidates (at most limit), or
// "" when there are none.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates,
                       std::size_t limit = 3);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quorvctl
