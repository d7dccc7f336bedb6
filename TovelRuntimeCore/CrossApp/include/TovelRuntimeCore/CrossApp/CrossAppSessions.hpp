#pragma once

// The runtime's cross-app sessions: this app's session at the session broker
// (and the self session any app may open), and the controller's session
// through which the main application reaches other apps.
//
// Both managers live for the whole process on the main actor. Each start
// makes a new anonymous listener (its peers checked as
// CrossAppPeerIdentity.hpp says) and a new broker connection, and keeps
// them only when the broker accepts the registration; at most one endpoint
// of each kind is live. Starts and stops take effect in the order they are
// called: a later start or stop voids a start still waiting for the broker,
// whose listener and connection end at once, so that it fails with the
// connection's error and keeps nothing. Waits have no time limit and end
// with their connection. Requests and bootstraps use a connection per call.
//
// Failures are `NativeMethodError` (invalidParams for what cannot be written
// as JSON; executionFailed for refusals and unusable replies, carrying a
// peer's error text as it came), `platform::JSONSerializationError`,
// `platform::XPCRichError` of a failed connection, and the backend's errors.

#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"

namespace tovel {

/// This app's session at the session broker. Main actor only.
class LinkBrokerSessionManager {
 public:
  static LinkBrokerSessionManager& shared();

  /// Registers this app's endpoint under the bootstrap token the metadata's
  /// "sessionToken" carries; "bundleIdentifier" is set to this app's own.
  platform::Async<void> startSession(boost::json::object metadata);
  /// Registers this app's endpoint without a bootstrap; the broker's token.
  platform::Async<std::string> startSelfSession(boost::json::object metadata);
  /// Sends `request` to the controller of the registered session; its reply
  /// (an object or array).
  platform::Async<boost::json::value> sendControllerRequest(boost::json::object request);
  /// Ends the endpoint and the broker connection; never fails.
  platform::Async<void> stopSession();

  // What the manager holds (main actor).
  const boost::json::object& sessionMetadata() const;
  bool hasBrokerConnection() const;
  bool hasListener() const;

  struct State;

 private:
  LinkBrokerSessionManager();
  State& state_;
};

/// The main application's controller session at the session broker. Main actor only.
class CrossAppControllerSessionManager {
 public:
  static CrossAppControllerSessionManager& shared();

  /// Registers the controller endpoint, replacing any registered before.
  platform::Async<void> startSession();
  void stopSession();
  /// A bootstrap for `selector`: {"sessionToken", "expiresAt"}. Any actor.
  platform::Async<boost::json::value> createBootstrap(boost::json::object selector);
  /// Sends `request` to the session `selector` names (its "sessionToken"),
  /// which must be signed as `expectedBundleIdentifier` when one is given;
  /// the session's reply. Any actor.
  platform::Async<boost::json::value> sendRequest(boost::json::object selector, boost::json::object request,
                                                  std::optional<std::string> expectedBundleIdentifier);

  // What the manager holds (main actor).
  bool hasBrokerConnection() const;
  bool hasListener() const;

  struct State;

 private:
  CrossAppControllerSessionManager();
  State& state_;
};

}  // namespace tovel
