#pragma once
// A coding key that is either a text or an integer; coders use it as the
// coding-path entry of an element of an unkeyed container (its position).
// It is a coding key of the coding framework (`fromStringValue`,
// `fromIntValue`, `stringValue`, `intValue`).

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "Platform/Fatal.hpp"

namespace pelmora {

class CodingIndex {
 public:
  /// `string` or `number`, in this order.
  using Kind = std::variant<std::string, std::int64_t>;

  /// Kind `number`; a value that does not fit 64 signed bits stops the process.
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool>)
  CodingIndex(Integer value, std::source_location where = std::source_location::current())
      : kind_(checkedNumber(value, where)), text_(std::to_string(std::get<std::int64_t>(kind_))) {}

  /// Kind `string`.
  CodingIndex(std::string text) : kind_(text), text_(std::move(text)) {}
  CodingIndex(std::string_view text) : CodingIndex(std::string(text)) {}
  CodingIndex(const char* text) : CodingIndex(std::string(text)) {}

  /// The coding-key constructors; they never fail.
  static std::optional<CodingIndex> fromStringValue(std::string_view text) { return CodingIndex(text); }
  static std::optional<CodingIndex> fromIntValue(std::int64_t value) { return CodingIndex(value); }

  const Kind& kind() const noexcept { return kind_; }
  bool isNumber() const noexcept { return kind_.index() == 1; }

  /// The text, or the integer in decimal.
  const std::string& stringValue() const noexcept { return text_; }
  /// The integer, or the text read as a strict decimal integer (absent when it does not read).
  std::optional<std::int64_t> intValue() const;

  std::string description() const { return stringValue(); }
  /// CodingIndex(stringValue: "3", intValue: 3)
  std::string debugDescription() const;

 private:
  template <class Integer>
  static std::int64_t checkedNumber(Integer value, std::source_location where) {
    if constexpr (std::is_unsigned_v<Integer>) {
      if (static_cast<std::uintmax_t>(value) > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
        platform::fatalError("Not enough bits to represent the passed value", where);
      }
    }
    return static_cast<std::int64_t>(value);
  }

  Kind kind_;
  std::string text_;  // stringValue, kept so that keys can be viewed without copies
};

}  // namespace pelmora
