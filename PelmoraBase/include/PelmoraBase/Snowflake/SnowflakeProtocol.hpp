#pragma once
// What every snowflake identifier type shares: an unsigned 64-bit raw value,
// equality, order and hashing by raw value, a base58 text form, and coding as
// a number or a text (chosen by a strategy in the coder's user info; by
// default written as a number and read from either).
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

#include "Platform/Coding/Codable.hpp"
#include "PelmoraBase/Snowflake/Base58.hpp"

namespace pelmora {

enum class SnowflakeEncodingStrategy { number, string };
enum class SnowflakeDecodingStrategy { number, string };

/// The user-info keys under which a coder may carry a strategy (texts
/// "SnowflakeEncodingStrategy" and "SnowflakeDecodingStrategy").
namespace codingUserInfoKey {
const platform::CodingUserInfoKey& snowflakeEncodingStrategy();
const platform::CodingUserInfoKey& snowflakeDecodingStrategy();
}  // namespace codingUserInfoKey

namespace detail {
std::string snowflakeNotTransformedMessage(const std::string& typeName);
std::string snowflakeOverflowMessage(const std::string& typeName);
extern const char* const snowflakeNeitherMessage;
}  // namespace detail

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

  /// With the `string` strategy the base58 text, otherwise the raw value as
  /// an unsigned 64-bit number.
  void encode(platform::Encoder& encoder) const {
    auto container = encoder.singleValueContainer();
    const auto* strategy =
        encoder.userInfo().get<SnowflakeEncodingStrategy>(codingUserInfoKey::snowflakeEncodingStrategy());
    if (strategy && *strategy == SnowflakeEncodingStrategy::string) {
      container->encode(description());
    } else {
      container->encode(self().rawValue());
    }
  }

  /// `number` reads a number, `string` a text; with no strategy a number is
  /// tried first, then a text.
  static Derived decode(platform::Decoder& decoder) {
    auto container = decoder.singleValueContainer();
    const auto* strategy =
        decoder.userInfo().get<SnowflakeDecodingStrategy>(codingUserInfoKey::snowflakeDecodingStrategy());
    std::optional<Derived> decoded;
    if (strategy && *strategy == SnowflakeDecodingStrategy::string) {
      decoded = fromText(*container, container->template decode<std::string>());
    } else if (strategy && *strategy == SnowflakeDecodingStrategy::number) {
      decoded = Derived::fromRawValue(container->template decode<std::uint64_t>());
      if (!decoded) throw overflowError(*container);
    } else {
      std::optional<platform::DecodingError> atHand;
      try {
        decoded = Derived::fromRawValue(container->template decode<std::uint64_t>());
        if (!decoded) atHand = overflowError(*container);
      } catch (const platform::DecodingError& error) {
        atHand = error;
      }
      if (!decoded) {
        if (container->decodeNil()) throw *atHand;
        std::string text;
        try {
          text = container->template decode<std::string>();
        } catch (const platform::DecodingError&) {
          throw platform::DecodingError::dataCorrupted({decoder.codingPath(), detail::snowflakeNeitherMessage});
        }
        decoded = fromText(*container, text);
      }
    }
    return Derived::fromUncheckedRawValue(decoded->rawValue());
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

  static Derived fromText(const platform::SingleValueDecodingContainer& container, const std::string& text) {
    auto id = fromString(text);
    if (!id) {
      throw platform::DecodingError::dataCorruptedError(
          container, detail::snowflakeNotTransformedMessage(platform::typeName<Derived>()));
    }
    return *id;
  }
  static platform::DecodingError overflowError(const platform::SingleValueDecodingContainer& container) {
    return platform::DecodingError::dataCorruptedError(container,
                                                       detail::snowflakeOverflowMessage(platform::typeName<Derived>()));
  }
};

template <class T>
concept SnowflakeIdentifier = std::derived_from<T, SnowflakeProtocol<T>> && requires(const T& id, std::uint64_t raw) {
  { id.rawValue() } -> std::same_as<std::uint64_t>;
  { T::fromRawValue(raw) } -> std::same_as<std::optional<T>>;
  { T::fromUncheckedRawValue(raw) } -> std::same_as<T>;
};

}  // namespace pelmora

template <pelmora::SnowflakeIdentifier T>
struct std::hash<T> {
  std::size_t operator()(const T& id) const noexcept { return id.hashValue(); }
};
