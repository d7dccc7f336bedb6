#pragma once
// The cross-app code's XPC connections, and how it waits for a peer.
//
// A connection goes to the broker's service or to an endpoint. One that
// cannot be made is still a connection: every call on it fails with the
// reason, as calls on a connection that ended do.
//
// Waiting for a peer: one continuation, resumed once by the call's outcome.
// There is no time limit; a connection that ends fails the wait with its
// error, and cancelling the waiting task ends it with `CancellationError`.
// An error text in the reply always wins (thrown as `NativeMethodError`
// executionFailed); otherwise the value must pass the call's rule, else the
// call's refusal text is thrown the same way.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Xpc/XPCObject.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"
#include "Platform/Xpc/XPCRichError.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace tovel {

class CrossAppConnection {
 public:
  /// What an ended broker connection logs (both at level warning), or
  /// nothing for a connection without handlers.
  struct EndMessages {
    std::string_view invalidated;
    std::string_view interrupted;
  };

  /// A new, resumed connection to the broker's service `brokerServiceName()`,
  /// made only when its listener runs the broker's installed executable
  /// (`LinkBrokerLauncher::installedExecutable()`): with any other listener
  /// every call fails (`codeSigningRequirementFailed`) and nothing is sent.
  static std::shared_ptr<CrossAppConnection> toBroker(std::optional<EndMessages> messages = std::nullopt);
  /// A new, resumed connection to `endpoint`.
  static std::shared_ptr<CrossAppConnection> toEndpoint(const platform::XPCEndpoint& endpoint);

  /// Ends the connection; waiting calls fail. Later calls do nothing.
  void invalidate(const std::string& reason);

  /// Sends `call`; `done` runs once with the outcome, on the connection's
  /// queue (or right here when the connection could not be made). Throws
  /// nothing: a call too large to send fails with `error`.
  void call(platform::XPCRemoteCall call, std::function<void(platform::XPCRemoteOutcome)> done,
            std::function<void(std::exception_ptr)> error) const;

 private:
  /// Connects; a failure is kept for the calls.
  void resume();

  std::optional<platform::XPCSession> session_;
  std::optional<platform::XPCRichError> failure_;
};

/// What a call's reply value must be.
enum class CrossAppReplyRule {
  anything,        // the value is not used
  nonEmptyString,  // a token
  endpoint,        // a listener endpoint
  data,            // JSON bytes
  trueNumber,      // a number or Boolean that is true
};

/// Waits for the reply to `call` on `connection` by the rules above; the
/// accepted value.
/// (The call comes as its method and arguments: no aggregate may be made
/// inside an awaited call.)
platform::Async<platform::XPCObject> waitForPeer(std::shared_ptr<CrossAppConnection> connection, std::string method,
                                                 platform::XPCArray arguments, CrossAppReplyRule rule,
                                                 std::string refusal);

/// The reason given when cross-app code ends its own connections.
inline constexpr std::string_view kCrossAppInvalidatedReason = "Invalidated by the cross-app session";

}  // namespace tovel
