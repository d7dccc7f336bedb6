/*
 * Builds and ends the listener and broker connection behind a session, and holds the JSON and
 * error helpers used around a start. A registration is made in a fixed order: the delegate first,
 * then the anonymous listener that takes the delegate's handler, then the broker connection.
 * Ending one passes over null members, so a default-made registration may be ended too.
 */
#include "CrossApp/CrossAppSessionState.hpp"

#include "Platform/Xpc/XPCRichError.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

CrossAppRegistration CrossAppRegistration::make(std::shared_ptr<CrossAppSessionProtocol> exportedObject,
                                                CrossAppPeerValidationPolicy policy,
                                                CrossAppConnection::EndMessages messages) {
  CrossAppRegistration registration;
  registration.listenerDelegate = std::make_shared<CrossAppSessionListenerDelegate>(std::move(exportedObject), policy);
  registration.listener = std::make_shared<platform::XPCListener>(
      platform::XPCListener::anonymous(registration.listenerDelegate->incomingSessionHandler()));
  registration.brokerConnection = CrossAppConnection::toBroker(messages);
  return registration;
}

void CrossAppRegistration::invalidate() const {
  if (listener) listener->cancel();
  if (brokerConnection) brokerConnection->invalidate(std::string(kCrossAppInvalidatedReason));
}

std::string crossAppJSONText(const boost::json::object& object, const char* invalid) {
  // Without a message the serialisation error reaches the caller unchanged.
  if (!invalid) return platform::JSONSerialization::string(object);
  try {
    return platform::JSONSerialization::string(object);
  } catch (const platform::JSONSerializationError&) {
    throw NativeMethodError::invalidParams(invalid);
  }
}

platform::XPCObject crossAppJSONData(const std::string& text) {
  return platform::XPCObject(platform::XPCData(text.begin(), text.end()));
}

void failVoidedStart() {
  // The reason is the text invalidate() gives the connection, so both report alike.
  throw platform::XPCRichError(platform::XPCRichError::Kind::connectionInvalid,
                               "The session was cancelled: " + std::string(kCrossAppInvalidatedReason));
}

}  // namespace tovel
