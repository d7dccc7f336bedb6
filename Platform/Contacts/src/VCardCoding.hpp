#pragma once
// Pieces shared by the vCard reader and writer.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::contacts::detail {

/// Letters, digits, '-' and '_': the characters of group, property and
/// parameter names.
constexpr bool isNameCharacter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isName(std::string_view text) noexcept;

/// Base64 with white space anywhere and the padding optional; false for any
/// other character, misplaced padding or a dangling sixth of a byte.
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& out);

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace platform::contacts::detail
