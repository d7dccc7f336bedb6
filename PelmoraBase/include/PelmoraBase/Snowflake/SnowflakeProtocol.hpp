#pragma once
// What every snowflake identifier type shares: an unsigned 64-bit raw value,
// equality, order and hashing by raw value, and a base58 text form.
//
// An adopting type derives from SnowflakeProtocol<Itself> and provides
//   std::uint64_t rawValue() const;
//   static std::optional<Itself> fromRawValue(std::uint64_t);   // it decides what it accepts
//   static Itself fromUncheckedRawValue(std::uint64_t);         // for raw values of existing ids

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraBase/Snowflake/Base58.hpp"

namespace pelmora {

template <class Derived>
class SnowflakeProtocol {
 public:
  /// The base58 text of the raw value.
  std::string description() const { return base58(self().rawValue()); }

  /// Decodes base58 into 64 bits, then lets the type decide; absent on failure.
  /// Also restores an identifier from its `description`.
  static std::optional<Derived> fromString(std::string_view text) {
    auto raw = fromBase58<std::uint64_t>(text);
    if (!raw) return std::nullopt;
    return Derived::fromRawValue(*raw);
  }

  std::size_t hashValue() const noexcept { return std::hash<std::uint64_t>{}(self().rawValue()); }

  friend bool operator==(const Derived& a, const Derived& b) noexcept { return a.rawValue() == b.rawValue(); }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) noexcept {
    return a.rawValue() <=> b.rawValue();
  }

 protected:
  SnowflakeProtocol() = default;

 private:
  const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};

template <class T>
concept Snowflake = std::derived_from<T, SnowflakeProtocol<T>> && requires(const T& id, std::uint64_t raw) {
  { id.rawValue() } -> std::same_as<std::uint64_t>;
  { T::fromRawValue(raw) } -> std::same_as<std::optional<T>>;
  { T::fromUncheckedRawValue(raw) } -> std::same_as<T>;
};

}  // namespace pelmora

template <pelmora::Snowflake T>
struct std::hash<T> {
  std::size_t operator()(const T& id) const noexcept { return id.hashValue(); }
};
