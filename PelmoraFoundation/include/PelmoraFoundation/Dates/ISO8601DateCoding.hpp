#pragma once
// Record fields that hold a date in memory and are written to and read from
// any coder as an ISO 8601 text in UTC with whole seconds
// ("2024-05-01T12:30:00Z"), whatever date strategy the coder uses.
//
//     struct Event {
//       pelmora::DateCodingStrategy::ISO8601String start;
//       pelmora::DateCodingStrategy::ISO8601StringOptional end;
//       ... container.encode(start, Keys::start); container.decode<ISO8601String>(Keys::start) ...
//     };
//
// A fraction of a second is not written, so a date read back lies on a whole
// second. A missing key is the record's own affair (its keyed decoding
// reports it); these types add no default.

#include <cstddef>
#include <functional>
#include <optional>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Values/Date.hpp"

namespace pelmora::DateCodingStrategy {

/// A date that must be present. Reading fails with `dataCorrupted` for null
/// ("Encountered nil on expected Date value."), the empty text ("Encountered
/// empty string on expected Date value.") and any other text that is no
/// date ("Invalid ISO8601 date value: " and the text).
struct ISO8601String {
  platform::Date wrappedValue;

  void encode(platform::Encoder& encoder) const;
  static ISO8601String decode(platform::Decoder& decoder);

  friend bool operator==(const ISO8601String&, const ISO8601String&) = default;
};

/// A date that may be absent: null and the empty text read as absent; an
/// absent date is written as null.
struct ISO8601StringOptional {
  std::optional<platform::Date> wrappedValue;

  void encode(platform::Encoder& encoder) const;
  static ISO8601StringOptional decode(platform::Decoder& decoder);

  friend bool operator==(const ISO8601StringOptional&, const ISO8601StringOptional&) = default;
};

}  // namespace pelmora::DateCodingStrategy

template <>
struct std::hash<pelmora::DateCodingStrategy::ISO8601String> {
  std::size_t operator()(const pelmora::DateCodingStrategy::ISO8601String& value) const noexcept {
    return std::hash<platform::Date>{}(value.wrappedValue);
  }
};

template <>
struct std::hash<pelmora::DateCodingStrategy::ISO8601StringOptional> {
  std::size_t operator()(const pelmora::DateCodingStrategy::ISO8601StringOptional& value) const noexcept {
    if (!value.wrappedValue) return std::hash<int>{}(0);
    const std::size_t seed = std::hash<int>{}(1);
    return seed ^ (std::hash<platform::Date>{}(*value.wrappedValue) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};
