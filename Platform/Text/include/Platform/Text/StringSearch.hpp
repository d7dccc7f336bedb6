#pragma once
// Finding one text in another with the platform's comparison options.
// Matches always cover whole user-perceived characters (grapheme clusters)
// of the searched text. Without `literal`, canonically equivalent texts
// match ("é" precomposed or as "e" with a combining accent).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct StringCompareOptions {
  enum : std::uint32_t {
    caseInsensitive = 1,
    literal = 2,
    backwards = 4,    // the last match; with `anchored`, a match at the end
    anchored = 8,     // only a match at the start (or, with `backwards`, the end)
    diacriticInsensitive = 128,
    widthInsensitive = 256,
  };
  std::uint32_t rawValue = 0;

  constexpr StringCompareOptions() = default;
  constexpr StringCompareOptions(std::uint32_t raw) : rawValue(raw) {}  // NOLINT: flags combine with |
  constexpr bool contains(std::uint32_t option) const { return (rawValue & option) == option; }
  friend constexpr bool operator==(StringCompareOptions, StringCompareOptions) = default;
};

/// Byte offsets of a match in UTF-8 text.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  friend constexpr bool operator==(const TextRange&, const TextRange&) = default;
};

/// The first (or, with `backwards`, the last) match of `search` in `text`;
/// nothing when there is none or `search` is empty.
std::optional<TextRange> rangeOf(std::string_view text, std::string_view search, StringCompareOptions options = {});

}  // namespace platform
