#pragma once
// The platform exception: what stand-in objects raise when they are misused
// by name (reading or writing a key they do not have, removing an observer
// that is not registered). It carries a name, an optional reason and the
// call stack at the point where it was made.
//
// As an error record (`Error::fromException`) an exception becomes: domain =
// its name, code = 0, user info = { `NSUnderlyingErrorKey`: the exception
// itself (a `platform::Exception`), `NSLocalizedDescriptionKey`: its reason
// (left out when it has none), `callStackSymbolsErrorKey`: its call-stack
// symbols (a `std::vector<std::string>`) }.

#include "Platform/Values/Error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Names of the exceptions raised by the stand-ins.
inline constexpr std::string_view NSUnknownKeyException = "NSUnknownKeyException";
inline constexpr std::string_view NSRangeException = "NSRangeException";
inline constexpr std::string_view NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr std::string_view NSGenericException = "NSGenericException";

/// The user-info key of an exception's call-stack symbols in its error record.
inline constexpr std::string_view callStackSymbolsErrorKey = "CallStackSymbols";

class Exception : public std::exception, public BridgeableError {
 public:
  /// Captures the calling thread's stack.
  Exception(std::string name, std::optional<std::string> reason);

  /// Makes an exception and throws it.
  [[noreturn]] static void raise(std::string name, std::string reason);

  const std::string& name() const noexcept;
  const std::optional<std::string>& reason() const noexcept;
  /// One text per frame, innermost first; never empty.
  const std::vector<std::string>& callStackSymbols() const noexcept;

  /// The reason, or the name when there is none.
  const char* what() const noexcept override;

  std::string errorDomain() const override;
  std::int64_t errorCode() const override;
  UserInfo errorUserInfo() const override;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

}  // namespace platform
