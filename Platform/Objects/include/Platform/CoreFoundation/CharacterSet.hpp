#pragma once
// A set of Unicode scalar values, kept as sorted, disjoint, non-adjacent
// closed ranges.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class CharacterSet {
 public:
  struct Range {
    char32_t first;
    char32_t last;  // inclusive
    friend bool operator==(const Range&, const Range&) = default;
  };

  CharacterSet() = default;
  /// The scalars of the UTF-8 text `characters` (invalid bytes are skipped).
  static CharacterSet fromCharacters(std::string_view characters);
  /// The scalars first...last (empty when last < first).
  static CharacterSet fromRange(char32_t first, char32_t last);

  bool contains(char32_t scalar) const;
  bool empty() const { return ranges_.empty(); }
  CharacterSet unionWith(const CharacterSet& other) const;
  /// Every scalar (0...0x10FFFF) not in this set.
  CharacterSet inverted() const;
  const std::vector<Range>& ranges() const { return ranges_; }

  friend bool operator==(const CharacterSet&, const CharacterSet&) = default;

 private:
  void insert(Range range);
  std::vector<Range> ranges_;
};

}  // namespace platform

template <>
struct std::hash<platform::CharacterSet> {
  std::size_t operator()(const platform::CharacterSet& set) const noexcept {
    std::size_t seed = set.ranges().size();
    for (auto range : set.ranges()) seed = seed * 1000003u ^ (range.first * 31u + range.last);
    return seed;
  }
};
