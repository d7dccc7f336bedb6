#pragma once
// The error of every accessibility operation, and the mapping from a status
// of the accessibility interface to it (success maps to no error).
//
// The error has no message, code or domain of its own: it is shown by its
// case name and payload ("noValue", "unexpectedError(-25199)",
// "decodingError(...)").

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Accessibility/AXValue.hpp"
#include "Platform/Coding/CodingError.hpp"

namespace pelmora::AXUIElement {

class Error : public std::exception {
 public:
  /// The cases, in declaration order.
  enum class Kind {
    decodingError,
    encodingError,
    unexpectedError,
    apiDisabled,
    illegalArgument,
    invalidObserver,
    invalidUIElement,
    messageFailed,
    notEnoughPrecision,
    notificationAlreadyRegistered,
    notificationNotRegistered,
    noValue,
    systemFailure,
    unimplemented,
    unsupportedAction,
    unsupportedAttribute,
    unsupportedParameterizedAttribute,
    unsupportedNotification,
    notificationRegistrationFailed,
  };

  /// A case without payload; the three cases with one stop the process here.
  explicit Error(Kind kind);
  static Error decodingError(platform::DecodingError error);
  static Error encodingError(platform::EncodingError error);
  static Error unexpectedError(platform::AXError status);

  /// The error `status` stands for; nothing for success.
  static std::optional<Error> fromStatus(platform::AXError status);
  /// Throws the error `status` stands for; returns for success.
  static void throwIfFailed(platform::AXError status);

  Kind kind() const { return kind_; }
  /// The payload of `decodingError`, `encodingError` and `unexpectedError`.
  const platform::DecodingError* decoding() const { return std::get_if<platform::DecodingError>(&payload_); }
  const platform::EncodingError* encoding() const { return std::get_if<platform::EncodingError>(&payload_); }
  std::optional<platform::AXError> status() const;

  /// The case name, followed by the payload in parentheses when there is one.
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const Error& a, const Error& b);

 private:
  using Payload = std::variant<std::monostate, platform::DecodingError, platform::EncodingError, platform::AXError>;
  Error(Kind kind, Payload payload);

  Kind kind_;
  Payload payload_;
  std::string text_;
};

/// The case's name as declared ("apiDisabled", ...).
std::string_view kindName(Error::Kind kind);

}  // namespace pelmora::AXUIElement
