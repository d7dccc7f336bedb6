#pragma once
// What the two session managers share: a start in progress, and how a
// listener and its delegate are made.

#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "CrossApp/CrossAppConnection.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppPeerIdentity.hpp"

namespace tovel {

/// An endpoint with its delegate, and the broker connection it is
/// registered over.
struct CrossAppRegistration {
  std::shared_ptr<CrossAppConnection> brokerConnection;
  std::shared_ptr<platform::XPCListener> listener;
  std::shared_ptr<CrossAppSessionListenerDelegate> listenerDelegate;

  /// A new listener serving `exportedObject` to the peers `policy` admits,
  /// and a new broker connection.
  static CrossAppRegistration make(std::shared_ptr<CrossAppSessionProtocol> exportedObject,
                                   CrossAppPeerValidationPolicy policy, CrossAppConnection::EndMessages messages);

  /// Ends the listener and the connection.
  void invalidate() const;
};

/// A start waiting for the broker. A later start or stop voids it: its
/// listener and connection end, and it keeps nothing.
struct CrossAppPendingStart {
  CrossAppRegistration registration;
  bool voided = false;

  void voidStart() {
    voided = true;
    registration.invalidate();
  }
};

/// The JSON text of `object`; `invalid` (when given) is thrown as
/// `NativeMethodError` invalidParams when it cannot be written.
std::string crossAppJSONText(const boost::json::object& object, const char* invalid = nullptr);

/// JSON text as XPC data.
platform::XPCObject crossAppJSONData(const std::string& text);

/// The error a voided start fails with when its wait had succeeded.
[[noreturn]] void failVoidedStart();

}  // namespace tovel
