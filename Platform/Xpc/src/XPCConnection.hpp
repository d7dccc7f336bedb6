#pragma once
// One session's connection: its state, the frames it writes and reads on the
// I/O thread, and the hand-over of messages and replies to its handlers.

#include <sys/socket.h>
#include <sys/un.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace platform::xpc {

/// What a client session connects to: an app's bundled service, a Mach
/// service, a privileged Mach service or a listener's endpoint (an accepted
/// connection has none).
struct ServiceTarget {
  enum class Kind { accepted, bundled, mach, privileged, endpoint };
  Kind kind = Kind::accepted;
  std::string name;
  /// What a Mach service's or an endpoint's listener must run, when the
  /// session's options name it.
  std::optional<std::filesystem::path> listenerExecutable = std::nullopt;
};

/// What every handle of one session shares. Releasing the last handle of a
/// client session cancels it.
struct SessionCore {
  SessionCore(std::shared_ptr<Connection> connection, bool cancelOnRelease) noexcept
      : connection(std::move(connection)), cancelOnRelease(cancelOnRelease) {}
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;
  ~SessionCore();

  const std::shared_ptr<Connection> connection;
  const bool cancelOnRelease;
};

/// The connection under a session's handle.
struct SessionAccess {
  static const std::shared_ptr<Connection>& connection(const XPCSession& session) noexcept {
    return session.core_->connection;
  }
};

struct ReceivedMessageState {
  XPCDictionary dictionary;
  std::uint8_t flags = 0;
  std::uint64_t id = 0;
  XPCPeerCredentials peer;
  std::weak_ptr<Connection> connection;
  std::atomic<bool> answered{false};

  ReceivedMessageState() = default;
  ReceivedMessageState(const ReceivedMessageState&) = delete;
  ReceivedMessageState& operator=(const ReceivedMessageState&) = delete;
  /// Tells the sender when a message that expects a reply got none.
  ~ReceivedMessageState();
};

/// The bytes of one frame on their way to the socket. While it exists the
/// frame counts as pending for `flushXPCWrites`: posted to the I/O thread,
/// queued or being written. It ends with the write, or when its connection
/// drops it.
class OutgoingFrame {
 public:
  explicit OutgoingFrame(std::vector<std::uint8_t> bytes);
  ~OutgoingFrame();
  OutgoingFrame(OutgoingFrame&& other) noexcept;
  OutgoingFrame& operator=(OutgoingFrame&& other) noexcept;
  OutgoingFrame(const OutgoingFrame&) = delete;
  OutgoingFrame& operator=(const OutgoingFrame&) = delete;

  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool pending_ = true;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  /// A client connection, inactive until `activate`, and its session, which
  /// cancels it when released. `queue` may be empty.
  static XPCSession makeClient(ServiceTarget target, XPCHandlerQueue queue);
  /// An accepted connection; nothing is read before `awaitOpening`.
  static std::shared_ptr<Connection> makeAccepted(Socket socket, XPCPeerCredentials peer, XPCHandlerQueue queue);

  void setIncomingMessageHandler(XPCSession::IncomingMessageHandler handler);
  void setCancellationHandler(XPCSession::CancellationHandler handler);

  void activate();
  void cancel(const std::string& reason);

  /// A handle of the session over this connection: the one its holders
  /// share while any is held, else a new one; absent once it has ended
  /// (unless `evenIfEnded`, for a listener's own accept).
  std::optional<XPCSession> session(bool evenIfEnded = false);
  /// Runs `job` on the session's target queue.
  void runOnQueue(std::function<void()> job);

  /// `directReply`: the reply handler runs on the I/O thread (it must only
  /// hand the result over).
  void send(XPCDictionary message, std::uint8_t flags, XPCSession::ReplyHandler replyHandler, bool directReply);
  XPCDictionary sendSync(XPCDictionary message);
  std::optional<XPCPeerCredentials> peer() const;

  // Used by received messages.
  void sendEncoded(std::vector<std::uint8_t> frame);
  void sendNoReply(std::uint64_t replyTo);

  // Used by the listener, on the I/O thread: reads the client's preamble,
  // challenges it and reads its answer, then calls `done(true)`; a wrong or
  // missing one closes the socket and calls `done(false)`. Reading then
  // pauses until `startReading`.
  void awaitOpening(std::function<void(bool)> done);
  /// Runs `handler` on the I/O thread once the socket has been closed (the
  /// listener counts its peers' connections with it). I/O thread only.
  void setClosedHandler(std::function<void()> handler) { closedHandler_ = std::move(handler); }
  /// Starts reading frames of an accepted peer.
  void startReading();
  /// Refuses an accepted peer, telling it `reason` and whether it failed
  /// the listener's caller checks.
  void reject(const std::string& reason, bool codeSigning);

  Connection(ServiceTarget target, XPCHandlerQueue queue);

 private:
  enum class Phase { inactive, active, ended };
  struct Handlers {
    XPCSession::IncomingMessageHandler incoming;
    XPCSession::CancellationHandler cancellation;
  };
  struct Pending {
    XPCSession::ReplyHandler handler;
    bool direct = false;
  };

  std::uint64_t reserveId();
  void end(XPCRichError error, std::optional<Frame> farewell);
  void handleRejection(const Frame& frame);

  // I/O thread only.
  /// `opening`: the preamble or the answer, never held back.
  void enqueueWrite(OutgoingFrame frame, bool opening = false);
  void writeNext();
  void writeFailed(XPCRichError error);
  void closeSocket();
  void readMore();
  void onReadable(const boost::system::error_code& error);
  /// Receives what the socket holds, and sets `failure` when reading ended
  /// (at the end of the stream or with an error); false when the connection
  /// ended.
  bool receiveAvailable(boost::system::error_code& failure);
  /// A client's side whose listener must run a known executable: names
  /// the listener by the writer of the first bytes received (`sender`, and
  /// `descriptor`, its pidfd or -1, taken over) and checks it; false, the
  /// session ended, when it is not the service.
  bool nameListener(const std::optional<ucred>& sender, int descriptor);
  void processInbox();
  void handleOpeningFrame(Frame frame);
  void failOpening();
  void readFailed(const boost::system::error_code& error, bool midFrame);
  void handleFrame(Frame frame);
  bool hasEnded() const;
  void deliver(Frame frame);
  void settle(std::uint64_t replyTo, XPCReplyResult result);

  const ServiceTarget target_;
  XPCHandlerQueue queue_;

  std::mutex activationMutex_;
  mutable std::mutex mutex_;
  Phase phase_ = Phase::inactive;
  std::shared_ptr<const Handlers> handlers_ = std::make_shared<const Handlers>();
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Pending> pending_;
  std::optional<XPCPeerCredentials> peer_;
  std::optional<XPCRichError> endError_;
  std::weak_ptr<SessionCore> sessionCore_;
  // A client's side whose listener is checked: the executable it must run
  // (set before the socket is published), and whether the listener that
  // wrote the challenge was found to run it and was answered; `activate`
  // waits on `listenerAnswered_` until then or the end.
  std::optional<std::filesystem::path> expectedListener_;
  bool listenerAnswered_ = false;
  std::condition_variable listenerAnsweredCondition_;

  // I/O thread only (and the socket before activation publishes it).
  Socket socket_;
  bool socketOpen_ = false;
  std::deque<OutgoingFrame> writes_;
  bool writing_ = false;
  // The bytes of `writes_`, the one being written included.
  std::size_t unsentBytes_ = 0;
  bool closeAfterWrites_ = false;
  // A write failed: nothing more is written (see `writeFailed`).
  bool writeBroken_ = false;

  // Where reading stands: a listener's side reads the preamble, then the
  // answer to its challenge; a client's side waits for the challenge and
  // holds back what it sends until it has answered.
  enum class Stage { preamble, answer, challenge, frames };
  Stage stage_;
  bool readPaused_ = false;
  std::function<void(bool)> opened_;
  std::function<void()> closedHandler_;
  std::shared_ptr<boost::asio::steady_timer> openingTimer_;
  std::array<std::uint8_t, kChallengeNonceLength> nonce_{};
  std::deque<OutgoingFrame> held_;
  // Every byte must come from the peer this side named: a listener's side
  // names the process that connected, a checked client's side the listener
  // that wrote the challenge.
  std::optional<ucred> expectedSender_;
  // The kernel attaches the writer's pidfd to what is received
  // (SO_PASSPIDFD), until a checked client has named its listener.
  bool senderDescriptors_ = false;
  // Bytes received and not yet made into frames, from `inboxStart_` on.
  std::vector<std::uint8_t> inbox_;
  std::size_t inboxStart_ = 0;
};

/// The address of the Unix socket at `path`. A path too long for sun_path
/// (a long runtime folder) is reached through a descriptor of its folder, as
/// "/proc/self/fd/<n>/<name>", which the address holds open while it lives.
class SocketAddress {
 public:
  explicit SocketAddress(const std::filesystem::path& path);
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  /// False, with errno set, when not even the short form can be made.
  bool valid() const noexcept { return valid_; }
  const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const noexcept { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folder_ = -1;
  bool valid_ = false;
};

/// Whether a socket at `path` can be reached: its name fits a socket
/// address when its folder is reached through a descriptor.
bool socketPathFits(const std::filesystem::path& path);

/// The errno text, the same in every locale.
std::string systemErrorText(int error);

/// The process the kernel names as the peer of the connected socket `fd`,
/// read with `identifySocketPeer` (held by its pidfd where the kernel gives one). Throws `XPCRichError`
/// (connectionInvalid) when the credentials cannot be read.
XPCPeerCredentials peerCredentials(int fd);

}  // namespace platform::xpc
