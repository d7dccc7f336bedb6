/*
 * Sorts parsed backend messages into replies, native calls and bridge traffic, and gives replies
 * and bridge traffic a lane key. The id is reduced to text first, and whether that succeeds
 * decides which rules apply. A message with no string "jsonrpc" member leaves the default kind
 * unless it is a native call or reply with an id. No state is kept between calls.
 */
#include "TovelRuntimeCore/Backend/TovelStdioWireProtocol.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Values/UUID.hpp"

namespace tovel::stdio {

namespace {

constexpr std::string_view jsonrpcLineMarker = "\"jsonrpc\"";

bool hasPrefix(const std::optional<std::string>& method) {
  return method && std::string_view(*method).substr(0, nativeMethodPrefix.size()) == nativeMethodPrefix;
}

}  // namespace

std::optional<std::string> normalizedMessageId(const boost::json::value* id) {
  if (id == nullptr) return std::nullopt;
  switch (id->kind()) {
    case boost::json::kind::string:
      return std::string(id->get_string());
    case boost::json::kind::bool_:
      // `true`, the number 1 and the string "1" all become "1", so they share one lane key.
      return std::string(id->get_bool() ? "1" : "0");
    case boost::json::kind::int64:
      return std::to_string(id->get_int64());
    case boost::json::kind::uint64:
      return std::to_string(id->get_uint64());
    case boost::json::kind::double_:
      try {
        // The shortest text that reads back as the same number: 1.5 as
        // "1.5", 42.0 as "42".
        return platform::JSONSerialization::string(*id, {.fragmentsAllowed = true});
      } catch (const platform::JSONSerializationError&) {
        return std::nullopt;
      }
    // Null, objects and arrays count as no id, so a message with "id": null is treated like a
    // notification.
    default:
      return std::nullopt;
  }
}

BackendLine classifyBackendMessage(const boost::json::object& message) {
  BackendLine line;
  if (const auto* jsonrpc = message.if_contains("jsonrpc")) line.hasJsonrpc = jsonrpc->is_string();
  if (const auto* method = message.if_contains("method"); method && method->is_string()) {
    line.method = std::string(method->get_string());
  }
  line.id = normalizedMessageId(message.if_contains("id"));

  // Without an id nothing can be a reply or a native call, whatever else the message holds: method
  // "x" goes to lane "method:x".
  if (!line.id) {
    if (!line.hasJsonrpc) return line;
    line.kind = BackendLineKind::bridgeTraffic;
    line.laneKey = line.method ? "method:" + *line.method : std::string("notification");
    return line;
  }
  const bool native = hasPrefix(line.method);
  if (!line.hasJsonrpc && !native) return line;  // log output

  // Tested before the native prefix, so a message with both a method and a result is a reply.
  if (message.contains("result") || message.contains("error")) {
    line.kind = BackendLineKind::reply;
    line.laneKey = "id:" + *line.id;
  } else if (native) {
    line.kind = BackendLineKind::nativeCall;
  } else {
    line.kind = BackendLineKind::bridgeTraffic;
    line.laneKey = "id:" + *line.id;
  }
  return line;
}

// A text test without parsing: one leading space is enough to fail it, while the marker may sit in
// a nested object.
bool looksLikeProtocolLine(std::string_view line) {
  return !line.empty() && line.front() == '{' && line.find(jsonrpcLineMarker) != std::string_view::npos;
}

std::string newRequestId() { return platform::UUID().uuidString(); }

// Scalars and null are boxed, so 5 becomes {"value":5}; `wrapped` is set on both paths and tells
// the two forms apart.
boost::json::value nativeResultPayload(const boost::json::value& result, bool& wrapped) {
  if (result.is_object() || result.is_array()) {
    wrapped = false;
    return result;
  }
  wrapped = true;
  boost::json::object object;
  object["value"] = result;
  return object;
}

}  // namespace tovel::stdio
