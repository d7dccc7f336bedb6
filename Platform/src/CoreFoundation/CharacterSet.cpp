/*
 * Represents a set of Unicode scalars as a list of inclusive ranges. The list is kept sorted, with
 * neither overlapping nor touching ranges, which lets contains() use a binary search and
 * inverted() read the gaps in one pass. insert() maintains that order, and the factories and the
 * union build their sets through it.
 */
#include "Platform/CoreFoundation/CharacterSet.hpp"

#include <algorithm>

namespace platform {

namespace {

constexpr char32_t kLastScalar = 0x10FFFF;

// Decodes one UTF-8 sequence at `text[i]`; advances `i`. Returns false for an
// invalid sequence (then `i` moves by one byte).
bool decodeOne(std::string_view text, std::size_t& i, char32_t& scalar) {
  auto byte = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  if (byte < 0x80) {
    scalar = byte;
    ++i;
    return true;
  } else if ((byte & 0xE0) == 0xC0) {
    extra = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    extra = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    extra = 3;
  } else {
    ++i;
    return false;
  }
  // The last byte needed is at i + extra. A three-byte lead at index 4 of a six-byte text needs
  // index 6, so the sequence is cut short.
  if (i + extra >= text.size()) {
    ++i;
    return false;
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
  // bytes. For C3 A9 it gives 3, and (3 << 6) | 0x29 is 0xE9.
  char32_t value = byte & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    value = (value << 6) | (next & 0x3F);
  }
  static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  i += extra + 1;
  // Rejects overlong forms such as C0 80, surrogates and values past the last scalar. By now i is
  // past the whole sequence.
  if (value < minimum[extra] || value > kLastScalar || (value >= 0xD800 && value <= 0xDFFF)) return false;
  scalar = value;
  return true;
}

}  // namespace

CharacterSet CharacterSet::fromCharacters(std::string_view characters) {
  CharacterSet set;
  std::size_t i = 0;
  while (i < characters.size()) {
    char32_t scalar = 0;
    // Invalid sequences are skipped and add nothing to the set.
    if (decodeOne(characters, i, scalar)) set.insert({scalar, scalar});
  }
  return set;
}

CharacterSet CharacterSet::fromRange(char32_t first, char32_t last) {
  CharacterSet set;
  // Reversed bounds give an empty set, and the upper bound is cut to the last scalar.
  if (first <= last) set.insert({first, std::min(last, kLastScalar)});
  return set;
}

bool CharacterSet::contains(char32_t scalar) const {
  // Finds the first range that starts after the scalar; only the range before it can contain the
  // scalar.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), scalar,
                             [](char32_t value, const Range& range) { return value < range.first; });
  if (it == ranges_.begin()) return false;
  --it;
  return scalar <= it->last;
}

// Rebuilds the list in one pass, absorbing each range that overlaps or touches the new one. The +
// 1 makes neighbours merge: adding 4-6 to 1-3 and 7-9 grows the range to 1-6, then to 1-9, and a
// single range is left.
void CharacterSet::insert(Range range) {
  std::vector<Range> merged;
  merged.reserve(ranges_.size() + 1);
  bool placed = false;
  for (const auto& existing : ranges_) {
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
    // Each gap before a range becomes a range: the digits 0x30-0x39 give 0-0x2F here and
    // 0x3A-0x10FFFF after the loop. Gaps arise sorted and apart, so insert() is not needed.
    if (range.first > next) result.ranges_.push_back({next, range.first - 1});
    next = range.last + 1;
  }
  if (next <= kLastScalar) result.ranges_.push_back({next, kLastScalar});
  return result;
}

}  // namespace platform
