#pragma once
// The one serial queue that confines the update agent's state: the
// listener's session requests, the sessions' messages and cancellations, the
// steps the operation announces and the end of the process all run there,
// without locks. The idle time limit and the running operation live on the
// shared task pool and hop onto the queue before they touch state.

#include <string_view>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace tovel::updater {

/// The agent's identity, the Mach service it serves.
inline constexpr std::string_view kAgentIdentifier = "app.tovel.macos.main.updater";

class ServiceActor {
 public:
  /// The shared instance, made on first use.
  static ServiceActor& shared();

  const platform::DispatchQueue& queue() const noexcept { return queue_; }
  /// Jobs for XPC handlers, run as blocks of the queue.
  platform::XPCHandlerQueue handlerQueue() const;

  /// Runs `operation` at once; stops the process unless the caller runs on
  /// the queue.
  template <class Operation>
  decltype(auto) assumeIsolated(Operation&& operation) const {
    queue_.assertOnQueue();
    return std::forward<Operation>(operation)();
  }

 private:
  ServiceActor();
  platform::DispatchQueue queue_;
};

}  // namespace tovel::updater
