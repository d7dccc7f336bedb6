#pragma once
// Text helpers shared by the app model's readers of package.json.

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tovel::appmodel {

/// `text` without white space and line breaks (the Unicode White_Space
/// characters) at both ends.
inline std::string_view trimmedWhitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

/// `text` in lower case by the Unicode default mapping (the same in every
/// locale).
inline std::string lowercased(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string result;
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(result);
  return result;
}

/// `text` trimmed of white space at both ends, then lower-cased.
inline std::string normalizedName(std::string_view text) { return lowercased(trimmedWhitespace(text)); }

}  // namespace tovel::appmodel
