#pragma once
// The errors of the backend connection: a plain error value, without text
// of its own. As a platform error it reports the qualified type name as its
// domain and the case's position as its code.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "Platform/Values/Error.hpp"

namespace tovel {

class TovelIPCError : public std::exception, public platform::BridgeableError {
 public:
  enum class Kind : std::uint8_t {
    /// The backend answered with an error object (`message`, `code`).
    serverError = 0,
    /// No connection to a backend (or it broke while the request waited).
    notConnected = 1,
    /// The reply carried neither an error nor a result.
    invalidResponse = 2,
    /// No reply within the time-out.
    timeout = 3,
    /// The request did not fit the outbound queue.
    outboundBufferFull = 4,
  };

  static constexpr std::string_view errorDomainName = "TovelRuntimeCore.TovelIPCError";

  static TovelIPCError serverError(std::string message, std::int64_t code) {
    return TovelIPCError(Kind::serverError, std::move(message), code);
  }
  static TovelIPCError notConnected() { return TovelIPCError(Kind::notConnected); }
  static TovelIPCError invalidResponse() { return TovelIPCError(Kind::invalidResponse); }
  static TovelIPCError timeout() { return TovelIPCError(Kind::timeout); }
  static TovelIPCError outboundBufferFull() { return TovelIPCError(Kind::outboundBufferFull); }

  Kind kind() const noexcept { return kind_; }
  /// `serverError` only: the backend's message and code.
  const std::string& message() const noexcept { return message_; }
  std::int64_t code() const noexcept { return code_; }

  /// The case's name ("TovelIPCError.timeout").
  const char* what() const noexcept override;

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return static_cast<std::int64_t>(kind_); }
  platform::UserInfo errorUserInfo() const override { return {}; }

  friend bool operator==(const TovelIPCError& a, const TovelIPCError& b) noexcept {
    return a.kind_ == b.kind_ && a.message_ == b.message_ && a.code_ == b.code_;
  }

 private:
  explicit TovelIPCError(Kind kind, std::string message = {}, std::int64_t code = 0)
      : kind_(kind), message_(std::move(message)), code_(code) {}

  Kind kind_;
  std::string message_;
  std::int64_t code_;
};

}  // namespace tovel
