#pragma once
// A listener serves a Mach service name, a privileged Mach service
// (`XPCListener::privileged`) or a bundled service: it accepts
// connections on the service's socket and lets its handler accept or refuse
// each peer.
//
//   platform::XPCListener listener("app.example.broker", [](platform::XPCListener::IncomingSessionRequest& request) {
//     if (request.peer().uid != ::getuid()) return request.reject("Wrong user");
//     request.accept([](const platform::XPCReceivedMessage& message) { ... });
//   });
//
// Starting refuses while a live listener owns the service (its lock file is
// held) and replaces a stale socket left by one that ended; a path taken by
// something that is not a socket is never removed.
//
// Started by systemd for a socket unit (socket activation), a Mach service's
// listener takes over the listening socket systemd passed for the service's
// path (sd_listen_fds) instead of making one: it holds the service's lock
// as any listener does, and leaves the socket in place when it is cancelled,
// for systemd to start the next instance. A socket that some process listens
// on without holding the lock (systemd's, while no instance runs) is never
// replaced: a listener started directly then refuses as it would beside a
// live one. Without a passed socket for its path a listener makes its own.
//
// A service process started on demand by an app (XPCSession.hpp) finds in
// its environment TOVEL_XPC_SERVICE_NAME (its name), TOVEL_XPC_APP_PID (the
// app), TOVEL_XPC_APP_PIDFD (a pidfd of the app) and TOVEL_XPC_READY_FD (a
// pipe); its first listener for that name listens at the app's socket for the
// service instead of the Mach service's, then writes one byte to the pipe
// and closes it (closing it without the byte when it cannot listen). From
// then on the process sends itself SIGTERM when the app ends.
//
// The handler runs on the listener's target queue (serial), once per peer
// that opened a connection with the right preamble and answered the
// listener's challenge within 10 seconds (a peer that does not is closed
// unseen), and sees the peer's credentials from the kernel. A peer's frame
// takes memory as its bytes arrive, never by the length it announces, and a
// peer that leaves more than 64 MiB of what it is sent unread is dropped
// (its session ends with `connectionInterrupted`). One peer process holds at
// most 64 connections on a listener (more are closed unanswered). A
// listener keeps a few descriptors from its peers: when the process runs out
// of descriptors it gives them back, closes the peer that was waiting, and
// rests from accepting until one of its connections closes (or a moment
// passes and they can be taken again), serving its sessions meanwhile. A handler that neither accepts nor rejects
// refuses the peer. Accepted sessions use the listener's target queue, or
// each a serial queue of its own when it has none, and live until they are
// cancelled or their peer goes away, whatever becomes of the listener.
// Cancelling (or destroying) the listener stops accepting and removes its
// socket, unless systemd passed it.
//
// An anonymous listener has no service name: it listens at an unguessable
// name ("anonymous." and 32 hexadecimal digits from getrandom) in the same
// private folder, under the same socket and lock rules, and is reached only
// through its endpoint, which its owner hands to others in a message:
//
//   auto listener = platform::XPCListener::anonymous(handler);
//   session.send({{"endpoint", listener.endpoint()}});
//   // the receiver: platform::XPCSession::forEndpoint(*message.dictionary().at("endpoint").endpoint());

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Xpc/XPCSession.hpp"

namespace platform {

class XPCListener {
 public:
  class IncomingSessionRequest {
   public:
    /// The connecting process, from the kernel.
    const XPCPeerCredentials& peer() const noexcept;
    /// Accepts the peer; returns the session (which may send to the peer).
    XPCSession accept(XPCSession::IncomingMessageHandler incomingMessageHandler,
                      XPCSession::CancellationHandler cancellationHandler = {});
    /// Refuses the peer; its session ends with `connectionInvalid` naming
    /// `reason`.
    void reject(const std::string& reason);
    /// Refuses a peer that failed the caller checks; its session ends with
    /// `codeSigningRequirementFailed` naming `reason`.
    void rejectForCodeSigning(const std::string& reason);

    struct Decision;
    IncomingSessionRequest(std::shared_ptr<xpc::Connection> connection, XPCPeerCredentials peer,
                           Decision& decision) noexcept;

   private:
    std::shared_ptr<xpc::Connection> connection_;
    XPCPeerCredentials peer_;
    Decision& decision_;
  };
  using IncomingSessionHandler = std::function<void(IncomingSessionRequest&)>;

  /// Starts listening (on the socket systemd passed for the service, when it
  /// passed one). Throws `XPCRichError` (connectionInvalid) for an invalid
  /// name, a socket folder that fails its checks, a service that already has
  /// a live listener, or a socket that cannot be made.
  XPCListener(const std::string& service, IncomingSessionHandler handler, XPCHandlerQueue targetQueue = {});
  /// Starts listening for the privileged Mach service `service`, a system
  /// service run as root, in the privileged folder (XPCServiceDirectory.hpp),
  /// making the folder when missing; its socket is open to every user.
  /// Throws as the constructor does.
  static XPCListener privileged(const std::string& service, IncomingSessionHandler handler,
                                XPCHandlerQueue targetQueue = {});
  /// Starts listening at a new unguessable name. Throws `XPCRichError`
  /// (connectionInvalid) when the socket folder fails its checks, no random
  /// name can be drawn, or the socket cannot be made.
  static XPCListener anonymous(IncomingSessionHandler handler, XPCHandlerQueue targetQueue = {});
  /// Whether `name` is of the form an anonymous listener's name takes
  /// ("anonymous." and 32 lowercase hexadecimal digits).
  static bool isAnonymousName(std::string_view name) noexcept;
  ~XPCListener();
  XPCListener(XPCListener&&) noexcept;
  XPCListener& operator=(XPCListener&&) noexcept;

  /// Stops accepting and removes the socket (one systemd passed stays);
  /// later calls do nothing.
  void cancel();

  /// The service name, or an anonymous listener's name.
  const std::string& service() const noexcept;
  const std::filesystem::path& socketPath() const noexcept;
  /// Where others reach this listener (`XPCSession::forEndpoint`). Throws
  /// `std::logic_error` for a bundled service's listener, which serves only
  /// the app that started it, and for a privileged service's.
  XPCEndpoint endpoint() const;

 private:
  struct Core;
  explicit XPCListener(std::shared_ptr<Core> core) noexcept;
  std::shared_ptr<Core> core_;
};

}  // namespace platform
