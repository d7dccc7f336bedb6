#pragma once
// The platform error record: a domain, a code and a user-info dictionary,
// the form in which every failure can be described regardless of the C++ type
// that was thrown. Records are immutable and cheap to copy (copies share one
// state); they can be thrown themselves.
//
// How a thrown C++ object becomes a record (`Error::fromException`), one
// fixed rule, tried in this order:
// 1. a `platform::Error` is itself;
// 2. an exception whose class derives from `BridgeableError` supplies domain,
//    code and user info through `errorDomain()`, `errorCode()` and
//    `errorUserInfo()` (our own error types do this, the coding framework's
//    `EncodingError` and `DecodingError` among them: see
//    Platform/Coding/CodingError.hpp);
// 3. a `std::system_error` of the generic or system category becomes
//    `NSPOSIXErrorDomain` with its error number as code; one of another
//    category gets that category's `name()` as domain and its value as code;
//    in both cases `what()` is the localized description;
// 4. any other `std::exception` becomes `cppExceptionErrorDomain`, code 1,
//    with `what()` as the localized description;
// 5. anything else becomes `cppExceptionErrorDomain`, code 1, with the
//    description "An exception of an unknown type was thrown".
// A record made from an `std::exception_ptr` keeps that pointer
// (`sourceException()`), so code that knows its own error types can get the
// original object back.

#include "Platform/Values/UserInfo.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Domains.
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";
/// The domain of C++ exceptions that carry no domain of their own.
inline constexpr std::string_view cppExceptionErrorDomain = "CppException";

// Standard user-info keys.
inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr std::string_view NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr std::string_view NSHelpAnchorErrorKey = "NSHelpAnchor";
/// A developer-facing text (coding errors put their debug description here).
inline constexpr std::string_view NSDebugDescriptionErrorKey = "NSDebugDescription";
/// One `platform::Error` (or, from the exception bridge, a `platform::Exception`).
inline constexpr std::string_view NSUnderlyingErrorKey = "NSUnderlyingError";
/// A `UserInfoArray` (or `std::vector<Error>`) of further underlying errors.
inline constexpr std::string_view NSMultipleUnderlyingErrorsKey = "NSMultipleUnderlyingErrorsKey";
/// A file path as `std::string`.
inline constexpr std::string_view NSFilePathErrorKey = "NSFilePath";
/// A URL as `platform::URL` (Platform/Values/URL.hpp).
inline constexpr std::string_view NSURLErrorKey = "NSURL";
/// The raw value of a `StringEncoding` as an integer.
inline constexpr std::string_view NSStringEncodingErrorKey = "NSStringEncoding";
inline constexpr std::string_view NSURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr std::string_view NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

/// The bridging hook: an exception class that also derives from this
/// interface decides how it appears as an error record.
class BridgeableError {
 public:
  virtual ~BridgeableError() = default;
  virtual std::string errorDomain() const = 0;
  virtual std::int64_t errorCode() const = 0;
  virtual UserInfo errorUserInfo() const = 0;
};

class Error : public std::exception {
 public:
  Error(std::string domain, std::int64_t code, UserInfo userInfo = {});

  /// A record of `NSPOSIXErrorDomain` whose code is `errorNumber` and whose
  /// user info holds one entry: the system's message for that number
  /// (`strerror`) under `NSLocalizedDescriptionKey`.
  static Error posix(int errorNumber);

  /// The record for a thrown object, by the rule at the top of this file.
  static Error fromException(std::exception_ptr exception);
  /// The same for an exception at hand (no source pointer is kept).
  static Error fromException(const std::exception& exception);
  /// The record for the exception being handled; call inside a catch block.
  static Error fromCurrentException() { return fromException(std::current_exception()); }

  const std::string& domain() const noexcept;
  std::int64_t code() const noexcept;
  const UserInfo& userInfo() const noexcept;

  /// The text under `NSLocalizedDescriptionKey`; without one, a sentence
  /// built from the POSIX message, the failure reason, or domain and code:
  /// "The operation couldn’t be completed. (<domain> error <code>.)".
  const std::string& localizedDescription() const noexcept;
  std::optional<std::string> localizedFailureReason() const;
  std::optional<std::string> localizedRecoverySuggestion() const;
  std::optional<std::string> helpAnchor() const;

  /// The error under `NSUnderlyingErrorKey` (when it is an `Error`), then
  /// the errors in the list under `NSMultipleUnderlyingErrorsKey`, in list
  /// order; entries of other types are skipped.
  std::vector<Error> underlyingErrors() const;

  /// The thrown object this record was made from, when it was made by
  /// `fromException(std::exception_ptr)`; null otherwise.
  std::exception_ptr sourceException() const noexcept;

  /// True when both are copies of one record.
  bool isSameRecord(const Error& other) const noexcept { return state_ == other.state_; }

  /// The localized description.
  const char* what() const noexcept override;

 private:
  struct State;
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace platform
