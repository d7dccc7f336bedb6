#include "PelmoraBase/Text/DecimalInteger.hpp"

#include <charconv>

namespace pelmora {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  // from_chars takes a leading "-" but not a "+"; the digits must follow the sign.
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);

  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace pelmora
