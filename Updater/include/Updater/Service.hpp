#pragma once
// The update agent's service: it listens on "app.tovel.macos.main.updater",
// accepts one client and hands its session to a `Work`, refuses other
// clients with a reason, ends the process when nobody asked within 90
// seconds (2 of tolerance, on the suspending clock, armed once), and ends it
// when the work is over. One process serves one request.
//
// Every session request first passes the peer check: only the trusted main
// application of this user may connect (same uid, its executable in an
// intact bundle "app.tovel.macos.main", checked strictly; a peer whose start
// time cannot be read is refused). Any other peer is refused for its code
// signature and logged with its pid; the idle limit runs on.
//
//   auto service = tovel::updater::Service::start(std::string(tovel::updater::kAgentIdentifier));
//
// Everything but `start` runs on the service queue (ServiceActor.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "PelmoraBase/Wrappers/Single.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Updater/Work.hpp"

namespace tovel::updater {

/// The trusted main application's bundle identifier.
inline constexpr std::string_view kMainApplicationIdentifier = "app.tovel.macos.main";

/// Why `peer` may not use the agent, or nothing when it may: the trusted
/// main application of this user.
std::optional<std::string> mainApplicationPeerRefusal(const platform::XPCPeerCredentials& peer);

/// What the service does beyond its own rules; the agent's own by default.
struct ServiceEnvironment {
  /// Ends the process with the code (the agent's: logs flushed, then `_exit`).
  std::function<void(int)> exitProcess;
  /// Why a peer is refused (`mainApplicationPeerRefusal` by default).
  std::function<std::optional<std::string>(const platform::XPCPeerCredentials&)> peerRefusal;
  WorkOperations operations;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  /// No client yet: the idle time limit, absent only while starting and at
  /// teardown.
  struct Idle {
    std::optional<platform::Task<void>> timeout;
  };
  /// The one accepted client's work.
  struct Processing {
    std::shared_ptr<Work> work;
  };
  using State = std::variant<Idle, Processing>;

  /// Arms the idle limit and starts listening; throws the listener's error.
  /// Call it off the service queue.
  static std::shared_ptr<Service> start(std::string identifier, ServiceEnvironment environment = {});

  /// The program: sets the build identity, configures logging, starts the
  /// service and runs the main loop. Returns only when the service cannot
  /// start (status 1, logged).
  static int main();

  const std::string& identifier() const noexcept { return identifier_; }
  const State& state() const noexcept { return state_; }

  /// Decides on one session request (accept or reject).
  void handle(platform::XPCListener::IncomingSessionRequest& request);
  /// Cancels the work's operation and the listener and ends the process
  /// with `code`; returns only when the environment's exit does.
  void tearDown(int code);

 private:
  Service(std::string identifier, ServiceEnvironment environment);
  void accept(platform::XPCListener::IncomingSessionRequest& request);

  std::string identifier_;
  ServiceEnvironment environment_;
  pelmora::Single<std::shared_ptr<platform::XPCListener>> listener_;
  State state_;
};

}  // namespace tovel::updater
