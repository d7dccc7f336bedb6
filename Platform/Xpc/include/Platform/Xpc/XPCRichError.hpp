#pragma once
// The error an XPC session or listener reports: a kind with the platform's
// error code, whether sending again may succeed, and a text saying what
// happened in this case.
//
// Kinds and when they occur:
//   connectionInterrupted (code 1, retriable): the peer went away without
//       cancelling (it ended or crashed, also in the middle of a frame); a
//       new session to the service may succeed.
//   connectionInvalid (code 3): the session was cancelled (here, or by the
//       peer with its reason), the peer refused it, the service has no live
//       listener, a listener's socket is taken by a live listener, a peer
//       sent a malformed frame, or the socket folder failed its checks.
//   replyInvalid (code 5): the receiver of a message that expects a reply
//       let it go without replying.
//   codeSigningRequirementFailed (code 6): a peer failed the caller checks
//       of whoever accepts sessions, or the listener of an app's bundled
//       service, or of a service whose executable the session names, is not
//       that service (XPCSession.hpp).

#include <cstdint>
#include <exception>
#include <string>

namespace platform {

class XPCRichError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    connectionInterrupted = 1,
    connectionInvalid = 3,
    replyInvalid = 5,
    codeSigningRequirementFailed = 6,
  };

  XPCRichError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const noexcept { return kind_; }
  /// The code the platform gives the error as an error object.
  std::int64_t bridgedCode() const noexcept { return static_cast<std::int64_t>(kind_); }
  /// Whether sending the same message again may succeed.
  bool canRetry() const noexcept { return kind_ == Kind::connectionInterrupted; }
  /// What happened in this case.
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace platform
