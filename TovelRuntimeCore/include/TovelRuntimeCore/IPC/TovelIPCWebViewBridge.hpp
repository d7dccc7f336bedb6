#pragma once
// The web-view bridge: the one object that carries traffic between the app's
// pages and the backend. Here it takes the backend's messages meant for
// pages and hands them to the page router installed on it; the routing by
// request id, target client, target window and method lives in that router.

#include <functional>
#include <string>

#include "Platform/Concurrency/Async.hpp"

namespace tovel {

class TovelIPCWebViewBridge {
 public:
  /// Takes one backend message meant for pages (a JSON object as the backend
  /// wrote it, without the line feed), on the main actor.
  using BackendMessageRouter = std::function<platform::Async<void>(const std::string& message)>;

  /// The bridge, created on first use.
  static TovelIPCWebViewBridge& shared();

  /// Routes one backend message to the pages. Main actor; never throws: a
  /// router failure is logged. Without a router the message is logged at
  /// debug level and dropped.
  platform::Async<void> handleBackendMessageData(std::string message);

  /// Installs the page router (empty: none). Main actor.
  void setBackendMessageRouter(BackendMessageRouter router);

 private:
  TovelIPCWebViewBridge() = default;

  BackendMessageRouter router_;
};

}  // namespace tovel
