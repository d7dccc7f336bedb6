/*
 * Maps accessibility status codes to typed errors and gives each error a text made when it is
 * constructed. `throwIfFailed` is the usual entry: it asks `fromStatus` for an error and throws it
 * if there is one. Known codes become a bare kind, while others keep their number as the payload
 * of `unexpectedError`. Coding errors carry the original decoding or encoding error instead. The
 * text built by `describe` also serves equality, so changing its wording changes which errors
 * compare equal.
 */
#include "PelmoraMacOSUtils/Accessibility/AXUIElementError.hpp"

#include <cstdint>
#include <utility>

#include "Platform/Fatal.hpp"

namespace pelmora::AXUIElement {
namespace {

// The payload follows the kind in brackets, as in "unexpectedError(-1)" for status -1; a kind
// without payload is its bare name.
std::string describe(Error::Kind kind, const std::variant<std::monostate, platform::DecodingError,
                                                          platform::EncodingError, platform::AXError>& payload) {
  std::string text(kindName(kind));
  if (const auto* decoding = std::get_if<platform::DecodingError>(&payload)) {
    text += "(" + std::string(decoding->what()) + ")";
  } else if (const auto* encoding = std::get_if<platform::EncodingError>(&payload)) {
    text += "(" + std::string(encoding->what()) + ")";
  } else if (const auto* status = std::get_if<platform::AXError>(&payload)) {
    text += "(" + std::to_string(static_cast<std::int32_t>(*status)) + ")";
  }
  return text;
}

}  // namespace

std::string_view kindName(Error::Kind kind) {
  using K = Error::Kind;
  // No default branch, so a compiler can warn about a kind that is added without a name. The
  // return below is reached only by a value outside the enumeration.
  switch (kind) {
    case K::decodingError: return "decodingError";
    case K::encodingError: return "encodingError";
    case K::unexpectedError: return "unexpectedError";
    case K::apiDisabled: return "apiDisabled";
    case K::illegalArgument: return "illegalArgument";
    case K::invalidObserver: return "invalidObserver";
    case K::invalidUIElement: return "invalidUIElement";
    case K::messageFailed: return "messageFailed";
    case K::notEnoughPrecision: return "notEnoughPrecision";
    case K::notificationAlreadyRegistered: return "notificationAlreadyRegistered";
    case K::notificationNotRegistered: return "notificationNotRegistered";
    case K::noValue: return "noValue";
    case K::systemFailure: return "systemFailure";
    case K::unimplemented: return "unimplemented";
    case K::unsupportedAction: return "unsupportedAction";
    case K::unsupportedAttribute: return "unsupportedAttribute";
    case K::unsupportedParameterizedAttribute: return "unsupportedParameterizedAttribute";
    case K::unsupportedNotification: return "unsupportedNotification";
    case K::notificationRegistrationFailed: return "notificationRegistrationFailed";
  }
  return "unknown";
}

// `describe` reads the members, because the parameter `payload` has already been moved from.
// `kind_` and `payload_` must therefore be declared before `text_`, as members are initialised in
// order of declaration.
Error::Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)), text_(describe(kind_, payload_)) {}

Error::Error(Kind kind) : Error(kind, std::monostate{}) {
  // These three kinds have to be made through the factories below, which supply the payload.
  platform::precondition(kind != Kind::decodingError && kind != Kind::encodingError && kind != Kind::unexpectedError,
                         "this case carries a payload");
}

Error Error::decodingError(platform::DecodingError error) { return Error(Kind::decodingError, std::move(error)); }
Error Error::encodingError(platform::EncodingError error) { return Error(Kind::encodingError, std::move(error)); }
Error Error::unexpectedError(platform::AXError status) { return Error(Kind::unexpectedError, status); }

// Holds a number only for errors made from an unlisted code. A listed one such as -25212 has
// become `noValue`, and its number is not kept.
std::optional<platform::AXError> Error::status() const {
  if (const auto* status = std::get_if<platform::AXError>(&payload_)) return *status;
  return std::nullopt;
}

// Success (0) gives nothing, which is how callers such as `subscribe` test for failure without an
// exception. No code leads to `notificationRegistrationFailed`; that kind is raised directly when
// no observer comes back.
std::optional<Error> Error::fromStatus(platform::AXError status) {
  using K = Kind;
  switch (static_cast<std::int32_t>(status)) {
    case 0: return std::nullopt;
    case -25200: return Error(K::systemFailure);
    case -25201: return Error(K::illegalArgument);
    case -25202: return Error(K::invalidUIElement);
    case -25203: return Error(K::invalidObserver);
    case -25204: return Error(K::messageFailed);
    case -25205: return Error(K::unsupportedAttribute);
    case -25206: return Error(K::unsupportedAction);
    case -25207: return Error(K::unsupportedNotification);
    case -25208: return Error(K::unimplemented);
    case -25209: return Error(K::notificationAlreadyRegistered);
    case -25210: return Error(K::notificationNotRegistered);
    case -25211: return Error(K::apiDisabled);
    case -25212: return Error(K::noValue);
    case -25213: return Error(K::unsupportedParameterizedAttribute);
    case -25214: return Error(K::notEnoughPrecision);
    // Keeps the unlisted code, so `status` can return it and the text shows it.
    default: return unexpectedError(status);
  }
}

void Error::throwIfFailed(platform::AXError status) {
  if (auto error = fromStatus(status)) throw std::move(*error);
}

bool operator==(const Error& a, const Error& b) {
  if (a.kind_ != b.kind_) return false;
  // Coding errors compare by their text, which holds their kind, path and description.
  return a.text_ == b.text_;
}

}  // namespace pelmora::AXUIElement
