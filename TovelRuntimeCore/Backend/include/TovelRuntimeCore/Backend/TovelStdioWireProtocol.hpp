#pragma once
// The line protocol between the runtime and the app's backend: one compact
// JSON message per line in both directions. The runtime's own messages carry
// no "jsonrpc" member; the backend's replies and everything meant for pages
// must carry a string one. What the backend prints besides messages is its
// log output, told apart line by line.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace tovel::stdio {

/// The prefix of the methods through which the backend calls native methods.
inline constexpr std::string_view nativeMethodPrefix = "native:";

/// What a line from the backend is.
enum class BackendLineKind {
  /// Not a message: the backend's own output.
  logOutput,
  /// Answers a request of the runtime (or, when none waits, goes to pages).
  reply,
  /// Asks the runtime to run a native method.
  nativeCall,
  /// Traffic between the backend and pages.
  bridgeTraffic,
};

struct BackendLine {
  BackendLineKind kind = BackendLineKind::logOutput;
  /// The id text, when the message has one.
  std::optional<std::string> id;
  /// The "method" member, when it is a string.
  std::optional<std::string> method;
  /// Whether the message has a string "jsonrpc" member.
  bool hasJsonrpc = false;
  /// Bridge traffic: "id:<id>", "method:<method>" or "notification".
  std::string laneKey;
};

/// The id text of an "id" member: a string as it is, a number as its decimal
/// text (42 as "42", 1.5 as "1.5"), a Boolean as "1" or "0"; absent for any
/// other value or no member.
std::optional<std::string> normalizedMessageId(const boost::json::value* id);

/// Recognises a message from the backend by its "id", "method", "jsonrpc",
/// "result" and "error" members.
BackendLine classifyBackendMessage(const boost::json::object& message);

/// Whether a line that failed to parse looks like a broken protocol message:
/// it begins with "{" and contains the quoted word jsonrpc.
bool looksLikeProtocolLine(std::string_view line);

/// A new request id: a random UUID in its upper-case text form.
std::string newRequestId();

/// The value a native call's answer carries under "result": objects and
/// arrays as they are, anything else (null for no value) as {"value": it}.
/// `wrapped` tells which happened.
boost::json::value nativeResultPayload(const boost::json::value& result, bool& wrapped);

}  // namespace tovel::stdio
