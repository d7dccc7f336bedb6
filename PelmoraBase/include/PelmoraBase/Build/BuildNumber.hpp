#pragma once
// A build number: a signed 64-bit value that is never negative.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace pelmora {

class BuildNumber {
 public:
  /// Absent when `value` is negative.
  static std::optional<BuildNumber> make(std::int64_t value) noexcept;
  /// Reads `text` as a strict decimal integer; absent when it does not read or
  /// is negative.
  static std::optional<BuildNumber> parse(std::string_view text) noexcept;

  std::int64_t value() const noexcept { return value_; }
  /// The value in decimal, without sign or leading zeros.
  std::string description() const;

  friend bool operator==(BuildNumber, BuildNumber) = default;

  /// The process-wide build number, written once during start-up.
  static std::optional<BuildNumber> unsafeCurrent;
  /// Stops the process when unset.
  static BuildNumber current(std::source_location where = std::source_location::current());

 private:
  explicit BuildNumber(std::int64_t value) : value_(value) {}
  std::int64_t value_;
};

inline std::optional<BuildNumber> BuildNumber::unsafeCurrent{};

}  // namespace pelmora

template <>
struct std::hash<pelmora::BuildNumber> {
  std::size_t operator()(pelmora::BuildNumber number) const noexcept {
    return std::hash<std::int64_t>{}(number.value());
  }
};
