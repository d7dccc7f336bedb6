#pragma once
// A value that may be set once and read many times. Reading it before it is
// set, or setting it a second time, is a programming error.

#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "Platform/Coding/TypeName.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora {

template <class Wrapped>
class Single {
 public:
  /// Unset.
  Single() = default;
  /// Set with `value`.
  explicit Single(Wrapped value) : value_(std::move(value)) {}

  const Wrapped& wrappedValue(std::source_location where = std::source_location::current()) const {
    return read(where);
  }
  const Wrapped& projectedValue(std::source_location where = std::source_location::current()) const {
    return read(where);
  }

  /// Sets the value; stops the process when it is already set.
  void setProjectedValue(Wrapped value, std::source_location where = std::source_location::current()) {
    if (value_) {
      platform::fatalError("Tried to set a " + platform::typeName<Single>() + " variable which is alreday set",
                           where);
    }
    value_.emplace(std::move(value));
  }

  /// An in-place change reads and then writes, so it always stops the
  /// process: with the not-set message when unset, the already-set one when set.
  template <class Body>
  [[noreturn]] void modifyProjectedValue(Body&& body,
                                         std::source_location where = std::source_location::current()) {
    Wrapped changed = read(where);
    std::forward<Body>(body)(changed);
    setProjectedValue(std::move(changed), where);
    platform::fatalError("unreachable", where);
  }

  /// The value, or absent while unset.
  std::optional<Wrapped> optionalValue() const { return value_; }
  bool isSet() const noexcept { return value_.has_value(); }

 private:
  const Wrapped& read(std::source_location where) const {
    if (!value_) {
      platform::fatalError(
          "Tried to accessed a " + platform::typeName<Single>() + " variable which hasn't been set", where);
    }
    return *value_;
  }

  std::optional<Wrapped> value_;
};

}  // namespace pelmora
