#pragma once
// The broker on XPC: a listener for the service name that accepts every
// connection and serves the protocol's remote calls (LinkBrokerProtocol.hpp)
// from the shared `BrokerService`. Each connection's calls arrive on a serial
// queue of its own; when a connection ends, however it ends, the service
// forgets its sessions and its controller registration.
//
//   auto service = std::make_shared<tovel::linkbroker::BrokerService>(reader);
//   tovel::linkbroker::BrokerListener listener(service);  // throws platform::XPCRichError

#include <memory>
#include <optional>
#include <string>

#include "LinkBroker/BrokerService.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"

namespace tovel::linkbroker {

class BrokerListener {
 public:
  /// Starts listening at `serviceName`; throws `platform::XPCRichError` when
  /// the listener cannot start.
  explicit BrokerListener(std::shared_ptr<BrokerService> service, const std::string& serviceName);
  explicit BrokerListener(std::shared_ptr<BrokerService> service);

  /// Stops accepting; connections already made stay served.
  void cancel();

 private:
  platform::XPCListener listener_;
};

/// Answers one remote call of `caller` (null: the call has no live
/// connection): its reply, with a clear error for an unknown method or
/// arguments of the wrong kinds.
platform::XPCRemoteReply answerBrokerCall(BrokerService& service, const BrokerConnectionRef& caller,
                                          const platform::XPCRemoteCall& call);

/// The broker program: logs its start, listens at the service name, tells
/// systemd it is ready and serves until SIGTERM or SIGINT (status 0). When
/// the listener cannot start it logs why and returns 1 without telling
/// systemd it is ready. Blocks the signals first: call it before any thread starts.
int runBrokerProcess();

}  // namespace tovel::linkbroker
