/*
 * Turns remote calls and their replies into XPC dictionaries and back, and sends calls over a
 * session either with a callback or blocking. Both ways of calling go through sendCall, which
 * encodes the call, hands it to the connection and turns the reply result into an outcome. Session
 * errors, malformed replies and XPCRichError failures to send all reach the caller as an outcome
 * holding the error, not as an exception. The encoders and decoders share the key constants, so
 * both ends of a call must agree on them.
 */
#include "Platform/Xpc/XPCRemoteCall.hpp"

#include <future>
#include <memory>

#include "XPCConnection.hpp"
#include "XPCRuntime.hpp"

namespace platform {
namespace {

constexpr std::string_view kMethodKey = "method";
constexpr std::string_view kArgumentsKey = "arguments";
constexpr std::string_view kValueKey = "value";
constexpr std::string_view kErrorKey = "error";

using Kind = XPCRichError::Kind;

/// The outcome a reply result gives a call.
XPCRemoteOutcome outcomeOf(XPCReplyResult result) {
  if (auto* error = std::get_if<XPCRichError>(&result)) return std::move(*error);
  try {
    return decodeRemoteReply(std::get<XPCDictionary>(result));
  } catch (const XPCRichError& malformed) {
    // Returned, not rethrown: this runs inside a reply handler, where the caller of the remote
    // call could not catch it.
    return malformed;
  }
}

/// Sends the call; `done` gets the outcome on the I/O thread when `direct`,
/// else on the session's target queue. A session that cannot send (never
/// active, or ended) fails the call the same way.
void sendCall(const std::shared_ptr<xpc::Connection>& connection, XPCRemoteCall call,
              std::function<void(XPCRemoteOutcome)> done, std::uint8_t flags, bool direct) {
  XPCDictionary message = encodeRemoteCall(call);
  try {
    // The lambda copies `done` instead of moving it, because the catch block still needs it when
    // send throws.
    connection->send(
        std::move(message), flags, [done](XPCReplyResult result) { done(outcomeOf(std::move(result))); }, direct);
  } catch (const XPCRichError& error) {
    // Here `done` runs on the calling thread, before sendCall returns. For the blocking call this
    // fills the promise before the wait on it begins.
    if (direct) return done(error);
    connection->runOnQueue([done = std::move(done), error] { done(error); });
  }
}

}  // namespace

XPCDictionary encodeRemoteCall(const XPCRemoteCall& call) {
  return XPCDictionary{{std::string(kMethodKey), call.method}, {std::string(kArgumentsKey), call.arguments}};
}

std::optional<XPCRemoteCall> decodeRemoteCall(const XPCDictionary& message) {
  // Exactly two entries, with both keys found below, leaves no room for an unknown key: method,
  // arguments and one more make three, and the message is rejected.
  if (message.size() != 2) return std::nullopt;
  auto method = message.find(kMethodKey);
  auto arguments = message.find(kArgumentsKey);
  if (method == message.end() || arguments == message.end()) return std::nullopt;
  if (method->second.string() == nullptr || arguments->second.array() == nullptr) return std::nullopt;
  return XPCRemoteCall{*method->second.string(), *arguments->second.array()};
}

// Value and error are written independently: a reply with neither becomes an empty dictionary,
// which decodeRemoteReply reads back as a reply with neither.
XPCDictionary encodeRemoteReply(const XPCRemoteReply& reply) {
  XPCDictionary message;
  if (reply.value) message.emplace(std::string(kValueKey), *reply.value);
  if (reply.error) message.emplace(std::string(kErrorKey), *reply.error);
  return message;
}

// Stricter than a lookup of the two keys: every entry is visited, so one unknown key fails the
// whole reply. Unlike decodeRemoteCall it throws, and outcomeOf turns that into the call's
// outcome.
XPCRemoteReply decodeRemoteReply(const XPCDictionary& message) {
  XPCRemoteReply reply;
  for (const auto& [key, object] : message) {
    if (key == kValueKey) {
      reply.value = object;
    } else if (key == kErrorKey && object.string() != nullptr) {
      reply.error = *object.string();
    } else if (key == kErrorKey) {
      throw XPCRichError(Kind::replyInvalid, "The remote reply's error text is a " +
                                                 std::string(kindName(object.kind())) + ", not a string");
    } else {
      throw XPCRichError(Kind::replyInvalid, "The remote reply holds the unknown key \"" + key + "\"");
    }
  }
  return reply;
}

void callRemote(const XPCSession& session, XPCRemoteCall call, std::function<void(XPCRemoteOutcome)> done) {
  sendCall(xpc::SessionAccess::connection(session), std::move(call), std::move(done), xpc::kFlagExpectsReply, false);
}

XPCRemoteOutcome callRemoteSync(const XPCSession& session, XPCRemoteCall call) {
  // The reply is delivered on the I/O thread, so blocking that thread would keep the awaited reply
  // from arriving.
  if (xpc::Runtime::shared().onIOThread()) {
    return XPCRichError(Kind::connectionInvalid, "A blocking remote call on the XPC I/O thread would never return");
  }
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<XPCRemoteOutcome>>();
  std::future<XPCRemoteOutcome> outcome = promise->get_future();
  // Direct delivery skips the session's target queue; that queue may be waiting on this very
  // thread, and the outcome would then never be delivered.
  sendCall(
      xpc::SessionAccess::connection(session), std::move(call),
      [promise](XPCRemoteOutcome result) { promise->set_value(std::move(result)); },
      xpc::kFlagExpectsReply | xpc::kFlagSync, true);
  // Waits without a time limit until the callback has set the outcome.
  return outcome.get();
}

}  // namespace platform
