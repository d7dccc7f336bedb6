#pragma once
// Letter case of ASCII text, whatever the process locale: the C library's
// `tolower` and `toupper` follow the locale (under a Turkish one, "I" does
// not lower to "i"), which log text and redaction must never do. Bytes
// outside A-Z and a-z, UTF-8 ones included, are left as they are.

#include <string>
#include <string_view>

namespace pelmora::Log::detail {

constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiLetter(char c) { return isAsciiUpper(c) || isAsciiLower(c); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char asciiLowercased(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUppercased(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = asciiLowercased(c);
  return out;
}

inline std::string asciiUppercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = asciiUppercased(c);
  return out;
}

}  // namespace pelmora::Log::detail
