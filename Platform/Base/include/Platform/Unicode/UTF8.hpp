#pragma once
// UTF-8 decoding, validation and encoding: the one implementation every
// module uses (property-list files, JSON text, character sets, logging,
// text helpers).

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::utf8 {

/// Decodes one scalar at `text[i]` and advances `i` past it. Returns false
/// for an invalid sequence (overlong, surrogate, beyond U+10FFFF, truncated);
/// `i` then moves by one byte.
bool decodeOne(std::string_view text, std::size_t& i, char32_t& scalar);

/// Whether `text` is well-formed UTF-8.
bool isValid(std::string_view text);

/// `text` with every byte that starts no well-formed sequence replaced by
/// U+FFFD.
std::string repaired(std::string_view text);

/// Appends the UTF-8 form of `scalar`; a surrogate or a value beyond
/// U+10FFFF is written as U+FFFD.
void append(std::string& out, char32_t scalar);

/// Calls `visit(scalar, begin, end)` for each scalar of `text`, with its
/// byte range; an ill-formed sequence (its maximal part, as ICU reads it)
/// arrives as U+FFFD. `visit` may return false to stop.
template <class Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const auto begin = offset;
    UChar32 scalar = 0;
    U8_NEXT(bytes, offset, length, scalar);
    if (scalar < 0) scalar = 0xFFFD;
    if (!visit(static_cast<char32_t>(scalar), static_cast<std::size_t>(begin), static_cast<std::size_t>(offset))) {
      return;
    }
  }
}

/// The first scalar of `text`: U+FFFD when it starts with an ill-formed
/// sequence, 0 for empty text.
inline char32_t firstScalar(std::string_view text) {
  char32_t first = 0;
  forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
    first = scalar;
    return false;
  });
  return first;
}

}  // namespace platform::utf8
