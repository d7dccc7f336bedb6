#pragma once
// Function forms of equality and of the Boolean operations.

#include <concepts>

namespace pelmora {

/// The function form of `==` for two values of one type.
template <std::equality_comparable T>
constexpr bool isEqual(const T& value, const T& other) {
  return value == other;
}

/// The negation.
constexpr bool toggled(bool value) noexcept { return !value; }

/// `value = value || other`, with `other` already evaluated.
constexpr void orAssign(bool& value, bool other) noexcept { value = value || other; }

}  // namespace pelmora
