/*
 * Decodes, checks, repairs and writes UTF-8. The strict rules live in decodeOne: isValid stops at
 * its first failure, while repaired turns each failure into a replacement character, relying on a
 * failed decode to advance exactly one byte.
 */
#include "Platform/Unicode/UTF8.hpp"

#include <cstdint>
#include <cstring>

namespace platform::utf8 {

// The caller must pass i below text.size(), since the lead byte is read unchecked. On failure
// scalar keeps its old value.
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
  // i + extra is the index of the last continuation byte, so a truncated sequence fails before
  // anything is read past the end.
  if (i + extra >= text.size()) {
    ++i;
    return false;
  }
  // The shift keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. E2 82 AC starts with 2, then
  // becomes 0x82, then 0x20AC.
  char32_t value = byte & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by extra, the smallest value that needs that length; C0 AF gives 0x2F, below 0x80, so
  // it is rejected as overlong.
  static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += extra + 1;
  scalar = value;
  return true;
}

bool isValid(std::string_view text) {
  std::size_t i = 0;
  char32_t scalar = 0;
  while (i < text.size()) {
    // Runs of ASCII, which most texts are, eight bytes at a time.
    while (i + sizeof(std::uint64_t) <= text.size()) {
      std::uint64_t word = 0;
      // memcpy allows a read at any alignment.
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += sizeof word;
    }
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decodeOne(text, i, scalar)) return false;
  }
  return true;
}

std::string repaired(std::string_view text) {
  if (isValid(text)) return std::string(text);
  std::string result;
  result.reserve(text.size() + 8);
  std::size_t i = 0;
  char32_t scalar = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (decodeOne(text, i, scalar)) {
      result.append(text.substr(start, i - start));
    } else {
      result += "\xEF\xBF\xBD";
    }
  }
  return result;
}

void append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace platform::utf8
