#pragma once
// Snowflake identifiers: 64-bit, time-ordered identifiers over a reference
// clock (`Epoch::Apple`, `Epoch::Unix`), packed as
//
//   bits  0-15  sequence (16 bits)
//   bits 16-21  environment (6 bits, a `SnowflakeEnvironment` raw value)
//   bits 22-62  milliseconds since the epoch's reference instant (41 bits,
//               about 69.7 years: to 2070-09-07 over Apple, 2039-09-07 over Unix)
//   bit  63     always 0 in an identifier accepted from a raw value
//
// Text form, order, hashing and coding come from `SnowflakeProtocol`: base58
// text; numbers or texts in coders by the strategy in their user info
// (SnowflakeCodingStrategies.hpp sets it on the platform's coders).

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>

#include "PelmoraBase/Snowflake/SnowflakeProtocol.hpp"
#include "PelmoraBase/Wrappers/Epoch.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora {

template <EpochProtocol E>
class Snowflake;

/// Where an identifier was made.
class SnowflakeEnvironment {
 public:
  enum Value : std::uint8_t { server = 0, macOS = 1, windows = 2, iOS = 3 };

  constexpr SnowflakeEnvironment(Value value) : rawValue_(value) {}  // NOLINT: cases convert

  /// The environment of this system: `macOS`.
  static constexpr SnowflakeEnvironment current() { return macOS; }
  /// Nothing for 4 and above.
  static constexpr std::optional<SnowflakeEnvironment> fromRawValue(std::uint8_t rawValue) {
    if (rawValue > iOS) return std::nullopt;
    return SnowflakeEnvironment(static_cast<Value>(rawValue));
  }

  constexpr std::uint8_t rawValue() const { return rawValue_; }

  friend constexpr bool operator==(SnowflakeEnvironment, SnowflakeEnvironment) = default;

 private:
  template <EpochProtocol E>
  friend class Snowflake;
  struct Unchecked {};
  constexpr SnowflakeEnvironment(Unchecked, std::uint8_t rawValue) : rawValue_(rawValue) {}

  std::uint8_t rawValue_;
};

template <EpochProtocol E>
class Snowflake : public SnowflakeProtocol<Snowflake<E>> {
 public:
  using Instant = typename E::Instant;

  static constexpr std::uint64_t millisecondsLimit = std::uint64_t{1} << 41;

  /// Nothing when bit 63 is set; otherwise the value as it is.
  static std::optional<Snowflake> fromRawValue(std::uint64_t rawValue) {
    if (rawValue >> 63) return std::nullopt;
    return Snowflake(rawValue);
  }
  /// Any value.
  static Snowflake fromUncheckedRawValue(std::uint64_t rawValue) { return Snowflake(rawValue); }

  /// The identifier of `instant`'s whole milliseconds since the reference
  /// instant (truncated), `environment` and `sequence`. Nothing for an
  /// instant a millisecond or more before the reference instant, at or past
  /// 2^41 milliseconds after it, or not finite.
  static std::optional<Snowflake> fromInstant(const Instant& instant, SnowflakeEnvironment environment,
                                              std::uint16_t sequence) {
    const double milliseconds = E::secondsFromReferenceTime(instant) * 1000;
    if (!std::isfinite(milliseconds) || !(milliseconds > -1) || !(milliseconds < 18446744073709551616.0)) {
      return std::nullopt;
    }
    const auto whole = static_cast<std::uint64_t>(milliseconds);
    if (whole >= millisecondsLimit) return std::nullopt;
    return Snowflake(whole << 22 | std::uint64_t{environment.rawValue()} << 16 | sequence);
  }
  /// The identifier of the epoch's current instant; a current time outside
  /// the milliseconds field's range is a programming error.
  static Snowflake now(SnowflakeEnvironment environment, std::uint16_t sequence,
                       std::source_location where = std::source_location::current()) {
    auto identifier = fromInstant(E::now(), environment, sequence);
    platform::precondition(identifier.has_value(), "The current time lies outside the snowflake's time range", where);
    return *identifier;
  }

  std::uint64_t rawValue() const { return rawValue_; }
  std::uint16_t sequence() const { return static_cast<std::uint16_t>(rawValue_ & 0xFFFF); }
  /// Bits 16-21; only identifiers made from raw values can hold 4 to 63,
  /// which compare unequal to every case and keep their raw value.
  SnowflakeEnvironment environment() const {
    return SnowflakeEnvironment(SnowflakeEnvironment::Unchecked{}, static_cast<std::uint8_t>(rawValue_ >> 16 & 0x3F));
  }
  /// The reference instant plus the whole milliseconds.
  Instant instant() const { return E::makeInstant(static_cast<double>(rawValue_ >> 22) / 1000); }

  /// The text form, never masked.
  platform::CFTypeRef serializeForLogMetadata(bool /*redact*/) const {
    return platform::CFString::create(this->description());
  }

 private:
  explicit Snowflake(std::uint64_t rawValue) : rawValue_(rawValue) {}
  std::uint64_t rawValue_;
};

}  // namespace pelmora

template <>
struct std::hash<pelmora::SnowflakeEnvironment> {
  std::size_t operator()(pelmora::SnowflakeEnvironment environment) const noexcept {
    return std::hash<std::uint8_t>{}(environment.rawValue());
  }
};
