#pragma once
// Walking UTF-8 text scalar by scalar (ICU's decoding macros).

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::utf8 {

/// Whether `text` is well-formed UTF-8.
inline bool isValid(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 scalar = 0;
    U8_NEXT(bytes, offset, length, scalar);
    if (scalar < 0) return false;
  }
  return true;
}

/// Calls `visit(scalar, begin, end)` for each scalar of `text`, with its
/// byte range; an ill-formed sequence arrives as U+FFFD. `visit` may return
/// false to stop.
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

/// The UTF-8 bytes of one scalar.
inline std::string encode(char32_t scalar) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, static_cast<UChar32>(scalar), error);
  return error ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace pelmora::utf8
