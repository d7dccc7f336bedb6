#pragma once
// Reads a decimal integer the strict way: an optional "+" or "-", then one or
// more ASCII digits and nothing else, in the signed 64-bit range. "-0" is 0 and
// leading zeros are allowed.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmora {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) noexcept;

}  // namespace pelmora
