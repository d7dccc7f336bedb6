#pragma once
// ASCII character classes and case mapping that never consult the process
// locale. The C library's tolower/toupper/isalpha/isspace follow the locale
// set with setlocale (in Turkish, 'I' lowers to a dotless i; other locales
// count bytes above 0x7F as letters or spaces), and they are undefined for a
// negative `char`. Identifiers, keys, language codes and any text the system
// writes use these instead. Bytes outside ASCII are never changed and belong
// to no class.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr bool isAsciiUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiAlpha(char c) noexcept { return isAsciiUpper(c) || isAsciiLower(c); }
constexpr bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlphanumeric(char c) noexcept { return isAsciiAlpha(c) || isAsciiDigit(c); }
constexpr bool isAsciiHexDigit(char c) noexcept {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
/// The value of a hexadecimal digit (either case), or -1 for any other
/// character.
constexpr int asciiHexDigitValue(char c) noexcept {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
/// Space, tab, line feed, vertical tab, form feed and carriage return: the
/// set `isspace` has in the "C" locale.
constexpr bool isAsciiSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char asciiLower(char c) noexcept { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) noexcept { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

inline std::string asciiUppercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiUpper(c);
  return result;
}

/// Equal when the texts differ at most in the case of ASCII letters.
constexpr bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

/// The text without leading and trailing ASCII white space.
constexpr std::string_view asciiTrimmed(std::string_view text) noexcept {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace platform
