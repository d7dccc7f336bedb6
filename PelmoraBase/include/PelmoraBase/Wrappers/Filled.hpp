#pragma once
// A string that must not be empty when it is read. Writing stores without a
// check; reading an empty one is a programming error. The projected value is
// absent for an empty string.

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Fatal.hpp"

namespace pelmora {

inline constexpr std::string_view filledEmptyMessage = "String cannot be empty";

/// `Text` is std::string or std::string_view.
template <class Text = std::string>
struct Filled {
  Text value;

  Filled() = default;
  Filled(Text text) : value(std::move(text)) {}
  Filled(const char* literal) : value(literal) {}

  const Text& wrappedValue(std::source_location where = std::source_location::current()) const {
    if (value.empty()) platform::fatalError(filledEmptyMessage, where);
    return value;
  }
  void setWrappedValue(Text text) { value = std::move(text); }

  /// Checks for emptiness when the access starts, not when it ends.
  template <class Body>
  decltype(auto) modifyWrappedValue(Body&& body,
                                    std::source_location where = std::source_location::current()) {
    if (value.empty()) platform::fatalError(filledEmptyMessage, where);
    return std::forward<Body>(body)(value);
  }

  std::optional<Text> projectedValue() const {
    if (value.empty()) return std::nullopt;
    return value;
  }
};

}  // namespace pelmora
