#pragma once
// Base58 text of one unsigned integer, with the alphabet
// "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz" ("1" is digit 0).
// 0 is the empty text; 58 is "21". Decoding refuses bytes outside the
// alphabet and values that overflow the integer type; leading "1"s add nothing.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmora {
namespace detail {

inline constexpr std::string_view base58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

/// Digit of each byte, or -1 for a byte outside the alphabet.
inline constexpr std::array<std::int8_t, 256> base58Digits = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t digit = 0; digit < base58Alphabet.size(); ++digit) {
    table[static_cast<unsigned char>(base58Alphabet[digit])] = static_cast<std::int8_t>(digit);
  }
  return table;
}();

}  // namespace detail

template <std::unsigned_integral U>
std::string base58(U value) {
  std::string reversed;
  while (value != 0) {
    reversed += detail::base58Alphabet[static_cast<std::size_t>(value % 58)];
    value /= 58;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

template <std::unsigned_integral U>
std::optional<U> fromBase58(std::span<const std::uint8_t> bytes) {
  U value = 0;
  for (std::uint8_t byte : bytes) {
    const int digit = detail::base58Digits[byte];
    if (digit < 0) return std::nullopt;
    if (value > std::numeric_limits<U>::max() / 58) return std::nullopt;
    value = static_cast<U>(value * 58);
    if (value > static_cast<U>(std::numeric_limits<U>::max() - static_cast<U>(digit))) return std::nullopt;
    value = static_cast<U>(value + static_cast<U>(digit));
  }
  return value;
}

template <std::unsigned_integral U>
std::optional<U> fromBase58(std::string_view text) {
  return fromBase58<U>(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace pelmora
