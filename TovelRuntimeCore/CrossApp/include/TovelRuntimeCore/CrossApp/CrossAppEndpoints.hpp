#pragma once
// What the runtime serves on its cross-app endpoints and hands its backend.
//
// An app's session endpoint (`LinkBrokerExportedObject`) and the main
// application's controller endpoint (`CrossAppControllerExportedObject`)
// each take a request's JSON bytes on the connection's queue, run the rest
// in a task on the main actor and reply once: the backend's answer, or the
// failure's localized description as the error text. Requests reach the
// backend as "tovel:crossApp:handleRequest" and
// "tovel:crossApp:handleControllerRequest", their JSON texts inside string
// members; the backend answers {"json": text of an object or array}. The
// controller answers "debug.pingMain" itself.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Xpc/XPCObject.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppPeerIdentity.hpp"

namespace tovel {

inline constexpr std::string_view kCrossAppHandleRequestMethod = "tovel:crossApp:handleRequest";
inline constexpr std::string_view kCrossAppHandleControllerRequestMethod = "tovel:crossApp:handleControllerRequest";
inline constexpr std::string_view kCrossAppPingMainMethod = "debug.pingMain";

/// The params of "tovel:crossApp:handleRequest".
struct CrossAppBackendRequestEnvelope {
  std::string requestJSON;
  std::string sessionJSON;
  void encode(platform::Encoder& encoder) const;
};

/// The params of "tovel:crossApp:handleControllerRequest".
struct CrossAppControllerBackendRequestEnvelope {
  std::string requestJSON;
  std::string callerJSON;
  void encode(platform::Encoder& encoder) const;
};

/// The caller of a controller request as the backend sees it.
struct CrossAppControllerCallerIdentity {
  std::string bundleIdentifier;
  std::string executablePath;
  void encode(platform::Encoder& encoder) const;
};

/// The backend's answer to either request.
struct CrossAppBackendResponseEnvelope {
  std::string json;
  static CrossAppBackendResponseEnvelope decode(platform::Decoder& decoder);
};

/// A value as the JSON writer accepts it: absent stays absent, and every
/// JSON value comes back as it is, members and elements in their order.
std::optional<boost::json::value> sanitizedJSONValue(const std::optional<boost::json::value>& value);

/// The metadata that requests on this app's session endpoint are forwarded
/// with; the broker session manager keeps it equal to its own. Main actor only.
class CrossAppLocalSessionManager {
 public:
  static CrossAppLocalSessionManager& shared();
  boost::json::object sessionMetadata;
};

/// The object served on an app's session endpoint.
class LinkBrokerExportedObject final : public CrossAppSessionProtocol {
 public:
  void handleRequest(platform::XPCData request, const platform::XPCReceivedMessage& message, Reply reply) override;
};

/// A request that arrived on the session endpoint, forwarded to the backend
/// with `metadata`; the backend's answer as JSON bytes. Main actor.
platform::Async<platform::XPCData> handleSessionRequest(platform::XPCData request, boost::json::object metadata);

/// The object served on the main application's controller endpoint.
class CrossAppControllerExportedObject final : public CrossAppSessionProtocol {
 public:
  void handleRequest(platform::XPCData request, const platform::XPCReceivedMessage& message, Reply reply) override;
};

/// A request that arrived on the controller endpoint from `caller`: the
/// answer to "debug.pingMain", else the backend's answer. Main actor.
platform::Async<platform::XPCData> handleControllerRequest(platform::XPCData request, CrossAppCallerIdentity caller);

/// The "debug.pingMain" answer's five members.
boost::json::object crossAppPingMainReply();

}  // namespace tovel
