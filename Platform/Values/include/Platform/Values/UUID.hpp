#pragma once
// A universally unique identifier: 16 bytes, written as 32 hexadecimal
// digits in groups of 8-4-4-4-12 separated by hyphens.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  /// A new random identifier (version 4, RFC 4122 variant) from the
  /// system's cryptographic random source.
  UUID();
  constexpr explicit UUID(Bytes bytes) : bytes_(bytes) {}

  /// Parses the hyphenated form in either letter case; absent for anything else.
  static std::optional<UUID> fromString(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  /// The canonical text: upper-case digits with hyphens,
  /// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string uuidString() const;

  friend constexpr bool operator==(const UUID&, const UUID&) = default;
  friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_;
};

}  // namespace platform

template <>
struct std::hash<platform::UUID> {
  std::size_t operator()(const platform::UUID& id) const noexcept {
    std::size_t seed = 0;
    for (auto b : id.bytes()) seed = seed * 131 + b;
    return seed;
  }
};
