#pragma once
// Remote calls over an XPC session: a method name with its arguments, and one
// reply carrying a value, an error text, both or neither.
//
// On the wire a call is the message {"method": string, "arguments": array}
// sent expecting a reply; the reply is a dictionary holding "value" (any
// object) and "error" (a string), each only when set. The receiver answers
// every call it accepts exactly once:
//
//   listener side, in the incoming-message handler:
//     if (auto call = platform::decodeRemoteCall(message.dictionary())) {
//       if (call->method == "resolve:withReply:") return platform::encodeRemoteReply({.value = endpoint});
//       return platform::encodeRemoteReply({.error = "Unknown method " + call->method});
//     }
//   caller side:
//     platform::callRemote(session, {"resolve:withReply:", {data}}, [](platform::XPCRemoteOutcome outcome) {
//       if (auto* error = std::get_if<platform::XPCRichError>(&outcome)) ...  // the session failed
//       const auto& reply = std::get<platform::XPCRemoteReply>(outcome);   // value and/or error text
//     });

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Xpc/XPCObject.hpp"
#include "Platform/Xpc/XPCRichError.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace platform {

struct XPCRemoteCall {
  std::string method;
  XPCArray arguments;
};

/// The message of a call.
XPCDictionary encodeRemoteCall(const XPCRemoteCall& call);
/// The call a message holds; absent when the message is not of that form (no
/// "method" string, no "arguments" array, or other keys).
std::optional<XPCRemoteCall> decodeRemoteCall(const XPCDictionary& message);

/// What a call's receiver answered: a value, an error text, both or neither
/// (each absent when the receiver gave none).
struct XPCRemoteReply {
  std::optional<XPCObject> value;
  std::optional<std::string> error;
  friend bool operator==(const XPCRemoteReply&, const XPCRemoteReply&) = default;
};

XPCDictionary encodeRemoteReply(const XPCRemoteReply& reply);
/// The reply a message holds. Throws `XPCRichError` (replyInvalid) when it is
/// not of that form ("error" not a string, or other keys).
XPCRemoteReply decodeRemoteReply(const XPCDictionary& message);

/// The receiver's reply, or the error of the session that kept it from
/// coming (the session ended or was never active, the receiver let the call
/// go unanswered, or its reply was not of the form).
using XPCRemoteOutcome = std::variant<XPCRemoteReply, XPCRichError>;

/// Sends `call` on `session`; `done` runs once, on the session's target
/// queue, with the outcome. There is no time limit: the call waits until the
/// reply comes or the session ends, which fails it with the session's error.
/// Throws `xpc::FrameError` when the call is too large or too deep to send.
void callRemote(const XPCSession& session, XPCRemoteCall call, std::function<void(XPCRemoteOutcome)> done);

/// `callRemote`, blocking the calling thread until the outcome; it may run
/// on the session's target queue, but never on the XPC I/O thread (that
/// outcome is an error). Throws as `callRemote`.
XPCRemoteOutcome callRemoteSync(const XPCSession& session, XPCRemoteCall call);

}  // namespace platform
