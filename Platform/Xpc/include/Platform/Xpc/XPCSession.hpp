#pragma once
// XPC sessions over Unix-domain sockets.
//
// A session is one connection between a client and a service's listener
// (XPCListener.hpp). The client makes it for a service name:
//
//   auto session = platform::XPCSession::forMachService("app.example.broker", queue,
//                                                       {.inactive = true});
//   session.setIncomingMessageHandler([](const platform::XPCReceivedMessage& message) {
//     return std::optional<platform::XPCDictionary>();  // or a reply
//   });
//   session.setCancellationHandler([](const platform::XPCRichError& error) { ... });
//   session.activate();
//   session.send({{"id", "Ping"}});                       // one way
//   platform::XPCDictionary reply = session.sendSync({{"id", "Query"}});  // blocks
//   session.send({{"id", "Query"}}, [](platform::XPCReplyResult result) { ... });
//   session.cancel("Done");
//
// A Mach service is reached at its socket in the per-user folder
// (XPCServiceDirectory.hpp); activating a session for one without a live
// listener fails. An endpoint (XPCObject.hpp), as an anonymous listener
// gives it out (XPCListener.hpp), is reached the same way by its name. A
// bundled service of the app ("<bundle>/Contents/
// XPCServices/<name>.xpc/Contents/MacOS/<name>", the bundle being the one
// whose Contents/MacOS holds the running executable, or the folder given to
// `setBundledServicesDirectory`) is started on activation when no instance
// serves this process yet; activation waits until the new process listens
// (see XPCListener.hpp), at most 10 seconds, and fails when it ends first.
// The service process serves the app as long as both run: it ends when the
// app ends. A session to a bundled service checks who answers it before it
// writes anything but the constant preamble: the process that writes the
// listener's challenge, as the kernel names the writer of the bytes received
// (its pidfd where the kernel gives one), must be a process of our user,
// identified by its start time, running the service's executable file (the
// same device and inode), and every later frame must come from that same
// process. Any other writer ends the session with
// `codeSigningRequirementFailed`; activation waits for the challenge, at
// most 10 seconds. The process that made the listening socket does not
// count (a service manager may make it and pass it to the service it starts
// on demand, LISTEN_FDS), unless it runs as a user that is neither ours nor
// root, which is refused as soon as connected. A session to a Mach service
// or an endpoint checks its listener the same way when its options name the
// executable that listener must run (`listenerExecutable`): a client of a
// service of our user whose program it knows thus never tells whoever else
// took the service's name in the per-user folder anything but the preamble.
//
// A privileged Mach service, a system service that runs as root, is reached
// in the root-owned folder of privileged services (XPCServiceDirectory.hpp),
// and only when the kernel names root as its listener's user
// (`forPrivilegedMachService`).
//
// Threads: socket I/O runs on one process-wide I/O thread. Handlers run on
// the session's target queue, which must run jobs one at a time in order (a
// serial queue); without one, each session gets its own serial queue on a
// small handler pool. Messages reach the handler in arrival order and the
// cancellation handler runs once, after them. `sendSync` blocks the calling
// thread and may be called from a handler.
//
// The peer record comes from the kernel, never from a message: the process
// that connected, read once with `identifySocketPeer` (Platform/
// ProcessIdentity.hpp) when the listener accepts the connection and, on the
// client's side, right after connecting (a checked client's side: the
// process that wrote the challenge). Its start time and pidfd (the one
// the kernel gives for the connector, where it does) tell that process from
// a later one given the same number. A listener then challenges its client
// (XPCCoding.hpp) and takes every byte after the preamble only from the
// process it named (the kernel's per-message credentials): bytes written
// before the challenge, by another process holding the socket, or by
// anyone once the connector has gone end the session, and the handler never
// hears of it.
//
// Lifetime: releasing the last handle of a client session cancels it. A
// handler that holds its own session's handle keeps the session alive until
// it is cancelled or its peer goes away.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Xpc/XPCObject.hpp"
#include "Platform/Xpc/XPCRichError.hpp"

namespace platform {

namespace xpc {
class Connection;
struct ReceivedMessageState;
struct SessionCore;
struct SessionAccess;
}  // namespace xpc

class XPCSession;

/// The peer process of a session as the kernel named it: pid, uid and gid
/// from SO_PEERCRED when the connection was made (or, for a client that
/// checks its listener, from the credentials of the challenge it received),
/// then its start time, pidfd and executable. `startTime` is absent when the
/// process ended (or its number was taken by another) before it could be read.
using XPCPeerCredentials = ProcessIdentity;

/// Runs a job later; jobs run one at a time in the order given.
using XPCHandlerQueue = std::function<void(std::function<void()>)>;

/// A reply, or the error that took its place.
using XPCReplyResult = std::variant<XPCDictionary, XPCRichError>;

/// A message a session received. Copies share one reply: when the last copy
/// of a message that expects a reply goes without one, the sender's wait
/// ends with `replyInvalid`.
class XPCReceivedMessage {
 public:
  const XPCDictionary& dictionary() const noexcept;
  /// Whether the sender waits for a reply.
  bool expectsReply() const noexcept;
  /// Whether the sender blocks its thread for the reply (`sendSync`).
  bool isSync() const noexcept;
  /// The sending process, from the kernel.
  const XPCPeerCredentials& peer() const noexcept;
  /// The session that delivered the message (equal to the handle `accept`
  /// or the factory returned); absent once that session has ended.
  std::optional<XPCSession> session() const;
  /// Sends `reply` to the sender (dropped when the session has ended).
  /// Throws `std::logic_error` when the message expects no reply or has
  /// been answered.
  void reply(XPCDictionary reply) const;

  explicit XPCReceivedMessage(std::shared_ptr<xpc::ReceivedMessageState> state) noexcept;

 private:
  std::shared_ptr<xpc::ReceivedMessageState> state_;
};

struct XPCSessionInitializationOptions {
  /// Make the session without activating it.
  bool inactive = false;
  /// The executable file the listener of a Mach service or an endpoint must
  /// run: before anything but the preamble is written, the session checks
  /// the process that writes the listener's challenge as a bundled
  /// service's (a process of our user, named by its start time, running
  /// this file: the same device and inode), and activating it fails with
  /// `codeSigningRequirementFailed` otherwise. Absent: whoever listens at the name is taken. A bundled
  /// service is always checked against its own executable and a privileged
  /// one by its user: their factories throw `std::invalid_argument` when it
  /// is set.
  std::optional<std::filesystem::path> listenerExecutable = std::nullopt;
};

class XPCSession {
 public:
  using InitializationOptions = XPCSessionInitializationOptions;
  /// Returns the reply to a message that expects one, or nothing (a copy of
  /// the message may still reply later).
  using IncomingMessageHandler = std::function<std::optional<XPCDictionary>(const XPCReceivedMessage&)>;
  using CancellationHandler = std::function<void(const XPCRichError&)>;
  using ReplyHandler = std::function<void(XPCReplyResult)>;

  /// A session to the app's bundled service `name`. Throws `XPCRichError`
  /// for an invalid name and, unless inactive, what `activate` throws.
  static XPCSession forXPCService(const std::string& name, XPCHandlerQueue targetQueue = {},
                                  InitializationOptions options = {}, CancellationHandler cancellationHandler = {});
  /// A session to the Mach service `name`; throws as `forXPCService`.
  static XPCSession forMachService(const std::string& name, XPCHandlerQueue targetQueue = {},
                                   InitializationOptions options = {}, CancellationHandler cancellationHandler = {});
  /// A session to the privileged Mach service `name`; activating it fails
  /// (`codeSigningRequirementFailed`) when the service's listener does not
  /// run as root (or the user tests name, XPCServiceDirectory.hpp). Throws
  /// as `forXPCService`.
  static XPCSession forPrivilegedMachService(const std::string& name, XPCHandlerQueue targetQueue = {},
                                             InitializationOptions options = {},
                                             CancellationHandler cancellationHandler = {});
  /// A session to the listener `endpoint` names (an anonymous listener's,
  /// XPCListener.hpp); throws as `forXPCService`. Activating it fails when
  /// that listener has been cancelled.
  static XPCSession forEndpoint(const XPCEndpoint& endpoint, XPCHandlerQueue targetQueue = {},
                                InitializationOptions options = {}, CancellationHandler cancellationHandler = {});

  /// Handlers set after activation see only what arrives afterwards.
  void setIncomingMessageHandler(IncomingMessageHandler handler) const;
  void setCancellationHandler(CancellationHandler handler) const;

  /// Connects (starting a bundled service when needed) and, for a session
  /// that checks its listener, waits until the listener's challenge has been
  /// checked and answered. Does nothing when active; throws `XPCRichError`
  /// when it fails or the session has ended, and on the XPC I/O thread for a
  /// session that checks its listener.
  void activate() const;
  /// Ends the session: the peer learns the reason, waiting replies fail,
  /// and the cancellation handler runs. Later calls do nothing.
  void cancel(const std::string& reason) const;

  /// Sends one message without waiting. Throws `XPCRichError` when the
  /// session is not active or has ended, `xpc::FrameError` when the message
  /// is too large or too deep.
  void send(XPCDictionary message) const;
  /// Sends a message that expects a reply; `replyHandler` gets the reply or
  /// the error (on the target queue). Throws as `send`.
  void send(XPCDictionary message, ReplyHandler replyHandler) const;
  /// Sends a message and blocks until its reply; throws `XPCRichError` when
  /// the reply cannot come, `xpc::FrameError` as `send`.
  XPCDictionary sendSync(XPCDictionary message) const;

  /// The peer, once connected.
  std::optional<XPCPeerCredentials> peer() const;

  /// Copies of one session's handle are equal; handles of different sessions
  /// never are.
  friend bool operator==(const XPCSession& a, const XPCSession& b) noexcept { return a.core_ == b.core_; }

  explicit XPCSession(std::shared_ptr<xpc::SessionCore> core) noexcept;

 private:
  friend struct xpc::SessionAccess;
  std::shared_ptr<xpc::SessionCore> core_;
};

/// Waits until every message, reply, refusal and cancellation that the
/// sessions and listeners of this process have sent is written to its
/// socket (or dropped with a connection that failed), at most `limit`; true
/// when nothing is left. What is written reaches the peer even when this
/// process ends right after: a process that ends with `_exit`, running no
/// destructors, calls it first so that its last frames are not lost.
bool flushXPCWrites(std::chrono::milliseconds limit);

/// Where bundled services are looked up: "<directory>/<name>.xpc/Contents/
/// MacOS/<name>". Absent: the running executable's bundle, "Contents/
/// XPCServices".
void setBundledServicesDirectory(std::optional<std::filesystem::path> directory);

}  // namespace platform
