#pragma once
// Enumerations whose creation from a raw value never fails: a raw value that
// no case has gives the type's designated unknown case. A type takes part
// with three functions found by argument-dependent lookup (best hidden
// friends or neighbours of the enumeration):
//
//     enum class Shape { unknown, circle, square };
//     std::span<const Shape> allCases(Shape);   // every case, in a fixed order
//     Shape unknownCase(Shape);                 // the fallback
//     int rawValue(Shape);                      // any type with ==
//
// And `removing` for option sets.

#include <concepts>
#include <type_traits>
#include <utility>

namespace pelmora {

template <class E>
concept UnknownCaseRepresentable = requires(E value) {
  { unknownCase(value) } -> std::same_as<E>;
  { rawValue(value) } -> std::equality_comparable;
  { allCases(value) };
  { *std::begin(allCases(value)) } -> std::convertible_to<E>;
};

/// The first case of `allCases` whose raw value equals `raw`, else the unknown case.
template <UnknownCaseRepresentable E, class Raw>
  requires std::equality_comparable_with<decltype(rawValue(std::declval<E>())), const Raw&>
E fromRawValue(const Raw& raw) {
  for (E candidate : allCases(E{})) {
    if (rawValue(candidate) == raw) return candidate;
  }
  return unknownCase(E{});
}

/// A copy of the option set `set` without `member`, removed as the set's own
/// `remove` does (or, for bit masks, by clearing its bits); `set` is unchanged.
template <class OptionSet, class Member>
OptionSet removing(OptionSet set, const Member& member) {
  if constexpr (requires { set.remove(member); }) {
    set.remove(member);
  } else if constexpr (std::is_enum_v<OptionSet>) {
    using Bits = std::underlying_type_t<OptionSet>;
    set = static_cast<OptionSet>(static_cast<Bits>(set) & ~static_cast<Bits>(member));
  } else {
    set = set & ~member;
  }
  return set;
}

}  // namespace pelmora
