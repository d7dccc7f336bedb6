#pragma once

// The runtime's cross-app sessions: this app's session at the session broker
// (and the self session the main application opens to itself), and the
// controller's session through which the main application reaches other apps.

#include <Platform/Concurrency/Async.hpp>

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace tovel {

/// This app's session at the session broker. Main actor only.
class LinkBrokerSessionManager {
 public:
  static LinkBrokerSessionManager& shared();

  platform::Async<void> startSession(boost::json::object metadata);
  platform::Async<std::string> startSelfSession(boost::json::object metadata);
  platform::Async<boost::json::value> sendControllerRequest(boost::json::object request);
  platform::Async<void> stopSession();
};

/// The main application's controller session at the session broker. Main actor only.
class CrossAppControllerSessionManager {
 public:
  static CrossAppControllerSessionManager& shared();

  platform::Async<void> startSession();
  void stopSession();
  platform::Async<boost::json::value> createBootstrap(boost::json::object selector);
  platform::Async<boost::json::value> sendRequest(boost::json::object selector, boost::json::object request,
                                                  std::optional<std::string> expectedBundleIdentifier);
};

}  // namespace tovel
