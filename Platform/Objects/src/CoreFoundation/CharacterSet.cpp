/*
 * Holds a set of Unicode scalars as a vector of inclusive ranges kept sorted, disjoint and
 * separated by gaps. The factories and unionWith build it through insert, which restores that form
 * on each call. contains and inverted depend on the form, one for a binary search and the other
 * for a single walk over the gaps.
 */
#include "Platform/CoreFoundation/CharacterSet.hpp"

#include "Platform/Unicode/UTF8.hpp"

#include <algorithm>

namespace platform {

namespace {

constexpr char32_t kLastScalar = 0x10FFFF;


}  // namespace

CharacterSet CharacterSet::fromCharacters(std::string_view characters) {
  CharacterSet set;
  std::size_t i = 0;
  while (i < characters.size()) {
    char32_t scalar = 0;
    if (utf8::decodeOne(characters, i, scalar)) set.insert({scalar, scalar});
  }
  return set;
}

CharacterSet CharacterSet::fromRange(char32_t first, char32_t last) {
  CharacterSet set;
  if (first <= last) set.insert({first, std::min(last, kLastScalar)});
  return set;
}

bool CharacterSet::contains(char32_t scalar) const {
  // Finds the first range that starts after the scalar; only the one before it can hold it. With a
  // to c and z stored, 'd' lands on z, steps back to a to c and fails d <= c.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), scalar,
                             [](char32_t value, const Range& range) { return value < range.first; });
  if (it == ranges_.begin()) return false;
  --it;
  return scalar <= it->last;
}

void CharacterSet::insert(Range range) {
  std::vector<Range> merged;
  merged.reserve(ranges_.size() + 1);
  bool placed = false;
  for (const auto& existing : ranges_) {
    // The + 1 makes touching ranges join: with a (97) stored, inserting b (98) fails 98 < 98 and
    // the two become a to b.
    if (existing.last + 1 < range.first) {
      merged.push_back(existing);
    } else if (range.last + 1 < existing.first) {
      if (!placed) {
        merged.push_back(range);
        placed = true;
      }
      merged.push_back(existing);
    } else {
      range.first = std::min(range.first, existing.first);
      range.last = std::max(range.last, existing.last);
    }
  }
  if (!placed) merged.push_back(range);
  ranges_ = std::move(merged);
}

CharacterSet CharacterSet::unionWith(const CharacterSet& other) const {
  CharacterSet result = *this;
  for (auto range : other.ranges_) result.insert(range);
  return result;
}

CharacterSet CharacterSet::inverted() const {
  CharacterSet result;
  char32_t next = 0;
  for (auto range : ranges_) {
    if (range.first > next) result.ranges_.push_back({next, range.first - 1});
    // After a range ending at 0x10FFFF this is 0x110000, so no tail is added; an empty set leaves
    // it at 0 and yields the full range.
    next = range.last + 1;
  }
  if (next <= kLastScalar) result.ranges_.push_back({next, kLastScalar});
  return result;
}

}  // namespace platform
