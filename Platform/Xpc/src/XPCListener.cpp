#include "Platform/Xpc/XPCListener.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>
#include <optional>

#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "XPCConnection.hpp"
#include "XPCPassedSocket.hpp"
#include "XPCRuntime.hpp"
#include "XPCServiceConnect.hpp"

namespace platform {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

struct XPCListener::IncomingSessionRequest::Decision {
  enum class Outcome { undecided, accepted, rejected } outcome = Outcome::undecided;
};

XPCListener::IncomingSessionRequest::IncomingSessionRequest(std::shared_ptr<xpc::Connection> connection,
                                                            XPCPeerCredentials peer, Decision& decision) noexcept
    : connection_(std::move(connection)), peer_(peer), decision_(decision) {}

const XPCPeerCredentials& XPCListener::IncomingSessionRequest::peer() const noexcept { return peer_; }

XPCSession XPCListener::IncomingSessionRequest::accept(XPCSession::IncomingMessageHandler incomingMessageHandler,
                                                       XPCSession::CancellationHandler cancellationHandler) {
  if (decision_.outcome != Decision::Outcome::undecided) throw std::logic_error("The XPC peer has been answered already");
  decision_.outcome = Decision::Outcome::accepted;
  connection_->setIncomingMessageHandler(std::move(incomingMessageHandler));
  if (cancellationHandler) connection_->setCancellationHandler(std::move(cancellationHandler));
  return *connection_->session(true);
}

void XPCListener::IncomingSessionRequest::reject(const std::string& reason) {
  if (decision_.outcome != Decision::Outcome::undecided) throw std::logic_error("The XPC peer has been answered already");
  decision_.outcome = Decision::Outcome::rejected;
  connection_->reject(reason, false);
}

void XPCListener::IncomingSessionRequest::rejectForCodeSigning(const std::string& reason) {
  if (decision_.outcome != Decision::Outcome::undecided) throw std::logic_error("The XPC peer has been answered already");
  decision_.outcome = Decision::Outcome::rejected;
  connection_->reject(reason, true);
}

/// How many connections one peer process may hold on one listener.
constexpr int kMaximumConnectionsPerPeer = 64;
/// How many descriptors a listener keeps from its peers for the rest of the
/// process.
constexpr std::size_t kReservedDescriptors = 8;
/// How long accepting rests when the process has no descriptor left, unless
/// a connection closes first.
constexpr auto kAcceptPauseWithoutDescriptors = std::chrono::milliseconds(250);

struct XPCListener::Core : std::enable_shared_from_this<XPCListener::Core> {
  std::string service;
  std::filesystem::path socketPath;
  IncomingSessionHandler handler;
  XPCHandlerQueue queue;       // the listener's own, never empty
  bool sharedQueue = false;    // sessions use `queue` too
  bool bundled = false;        // serves only the app that started it
  bool privileged = false;     // a system service's, in the privileged folder
  bool adopted = false;        // systemd's socket: never made or removed here
  Protocol::acceptor acceptor{xpc::Runtime::shared().io()};
  std::mutex mutex;
  int lock = -1;
  bool cancelled = false;
  // I/O thread only: descriptors held back from peers, given back to the
  // process while it has no others, whether accepting rests for want of
  // them, and how many connections each peer process holds.
  std::vector<int> reserve;
  bool acceptingPaused = false;
  std::unordered_map<pid_t, int> connectionsOfPeer;

  ~Core() {
    for (const int fd : reserve) ::close(fd);
  }

  void acceptNext() {
    acceptor.async_accept([self = shared_from_this()](const boost::system::error_code& error, Protocol::socket socket) {
      if (error == asio::error::operation_aborted) return;
      {
        std::lock_guard guard(self->mutex);
        if (self->cancelled) return;
      }
      if (error.value() == EMFILE || error.value() == ENFILE) return self->pauseAccepting(std::nullopt);
      if (!error) {
        // The last descriptors are the rest of the process's: a peer that
        // would take them is let go, and accepting rests.
        const int probe = ::fcntl(self->reserve.front(), F_DUPFD_CLOEXEC, 0);
        if (probe < 0) return self->pauseAccepting(std::move(socket));
        ::close(probe);
        self->admit(std::move(socket));
      }
      self->acceptNext();
    });
  }

  /// Out of descriptors: the reserve goes back to the process, so that the
  /// sessions there are go on being served; a waiting peer (or `refused`,
  /// just taken) is closed at once so that it learns so instead of waiting;
  /// and accepting rests until a connection of this listener closes or a
  /// moment has passed and the reserve can be taken again, instead of
  /// failing again at once.
  void pauseAccepting(std::optional<Protocol::socket> refused) {
    if (refused) {
      boost::system::error_code ignored;
      refused->close(ignored);
    }
    for (const int fd : reserve) ::close(fd);
    reserve.clear();
    if (!refused) {
      const int waiting = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (waiting >= 0) ::close(waiting);
    }
    acceptingPaused = true;
    auto timer = std::make_shared<asio::steady_timer>(xpc::Runtime::shared().io(), kAcceptPauseWithoutDescriptors);
    timer->async_wait([weak = weak_from_this(), timer](const boost::system::error_code&) {
      if (std::shared_ptr<Core> self = weak.lock()) self->resumeAccepting(true);
    });
  }

  /// Takes the reserve of descriptors; false (holding none) when the
  /// process has not that many free.
  bool takeReserve() {
    while (reserve.size() < kReservedDescriptors) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        for (const int held : reserve) ::close(held);
        reserve.clear();
        return false;
      }
      reserve.push_back(fd);
    }
    return true;
  }

  /// `timed`: the pause's timer ended it (else a connection closed).
  void resumeAccepting(bool timed) {
    if (!acceptingPaused) return;
    {
      std::lock_guard guard(mutex);
      if (cancelled) return;
    }
    if (!takeReserve()) {
      if (timed) pauseAccepting(Protocol::socket(xpc::Runtime::shared().io()));
      return;
    }
    acceptingPaused = false;
    acceptNext();
  }

  void admit(Protocol::socket socket) {
    // The kernel names the writer of every byte received from now on (bytes
    // already queued carry it too), so that each message is checked against
    // the peer named here.
    const int passCredentials = 1;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
      return;
    }
    XPCPeerCredentials peer;
    try {
      peer = xpc::peerCredentials(socket.native_handle());
    } catch (const XPCRichError&) {
      return;  // the socket cannot say who its peer is
    }
    // One process may hold only so many connections at once, so that no
    // single peer takes all of this process's descriptors.
    int& held = connectionsOfPeer[peer.pid];
    if (held >= kMaximumConnectionsPerPeer) return;  // the socket closes with the request
    ++held;
    XPCHandlerQueue sessionQueue = sharedQueue ? queue : XPCHandlerQueue();
    auto connection = xpc::Connection::makeAccepted(std::move(socket), peer, std::move(sessionQueue));
    connection->setClosedHandler([weak = weak_from_this(), pid = peer.pid] {
      std::shared_ptr<Core> self = weak.lock();
      if (!self) return;
      auto found = self->connectionsOfPeer.find(pid);
      if (found != self->connectionsOfPeer.end() && --found->second <= 0) self->connectionsOfPeer.erase(found);
      self->resumeAccepting(false);  // a descriptor is free again
    });
    std::weak_ptr<Core> weak = weak_from_this();
    connection->awaitOpening([weak, connection](bool opened) {
      if (!opened) return;
      std::shared_ptr<Core> self = weak.lock();
      if (!self) return connection->reject("The listener was cancelled", false);
      self->queue([self, connection] { self->decide(connection); });
    });
  }

  void decide(const std::shared_ptr<xpc::Connection>& connection) {
    IncomingSessionRequest::Decision decision;
    IncomingSessionRequest request(connection, connection->peer().value_or(XPCPeerCredentials{}), decision);
    try {
      handler(request);
    } catch (...) {
      if (decision.outcome == IncomingSessionRequest::Decision::Outcome::undecided) {
        connection->reject("The listener failed while deciding on the session", false);
      }
      return;
    }
    switch (decision.outcome) {
      case IncomingSessionRequest::Decision::Outcome::accepted: connection->startReading(); return;
      case IncomingSessionRequest::Decision::Outcome::rejected: return;
      case IncomingSessionRequest::Decision::Outcome::undecided:
        connection->reject("The listener did not accept the session", false);
        return;
    }
  }

  /// The socket of a named service at `path`: the one systemd passed for it
  /// when there is one, else a new one. A socket that some process listens
  /// on without the lock is a service manager's, kept there to start the
  /// service on demand: it is never replaced.
  xpc::ListeningSocket openServiceSocket(const std::filesystem::path& path) {
    if (std::optional<xpc::ListeningSocket> passed = xpc::adoptPassedSocket(service, path)) {
      adopted = true;
      return *passed;
    }
    if (xpc::someoneListensAt(path)) {
      throw XPCRichError(XPCRichError::Kind::connectionInvalid,
                         "The XPC service \"" + service + "\" already has a live listener");
    }
    return xpc::bindListeningSocket(service, path);
  }

  /// Takes over a bound socket and starts accepting; throws (after
  /// cancelling) when the socket cannot be used.
  void listen(const xpc::ListeningSocket& listening) {
    socketPath = listening.path;
    lock = listening.lock;
    boost::system::error_code error;
    acceptor.assign(Protocol(), listening.socket, error);
    if (error) {
      ::close(listening.socket);
      cancel();
      throw XPCRichError(XPCRichError::Kind::connectionInvalid,
                         "Cannot listen for the XPC service \"" + service + "\": " + error.message());
    }
    asio::post(xpc::Runtime::shared().io(), [self = shared_from_this()] {
      if (self->takeReserve()) return self->acceptNext();
      self->acceptingPaused = true;
      self->resumeAccepting(true);
    });
  }

  void cancel() {
    {
      std::lock_guard guard(mutex);
      if (cancelled) return;
      cancelled = true;
    }
    // The path and the lock go now, so that a new listener may start at once;
    // the acceptor closes on the I/O thread that owns it.
    if (!socketPath.empty() && !adopted) ::unlink(socketPath.c_str());
    if (lock >= 0) ::close(lock);
    asio::post(xpc::Runtime::shared().io(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
    });
  }
};

XPCListener::XPCListener(std::shared_ptr<Core> core) noexcept : core_(std::move(core)) {}

XPCListener::XPCListener(const std::string& service, IncomingSessionHandler handler, XPCHandlerQueue targetQueue)
    : core_(std::make_shared<Core>()) {
  xpc::validateServiceName(service);
  core_->service = service;
  core_->handler = std::move(handler);
  core_->sharedQueue = static_cast<bool>(targetQueue);
  core_->queue = targetQueue ? std::move(targetQueue) : xpc::Runtime::shared().makeSerialQueue();

  // Started on demand by an app: serve that app at its socket, and tell it
  // once listening (or that starting failed).
  const std::optional<xpc::ServiceStart> start = xpc::takeServiceStart(service);
  core_->bundled = start.has_value();
  xpc::ListeningSocket listening;
  try {
    listening = start ? xpc::bindListeningSocket(service, xpc::bundledServiceSocket(service, start->app))
                      : core_->openServiceSocket(xpc::machServiceSocket(service));
  } catch (...) {
    if (start) xpc::reportServiceStart(*start, false);
    throw;
  }
  try {
    core_->listen(listening);
  } catch (...) {
    if (start) xpc::reportServiceStart(*start, false);
    throw;
  }
  if (start) xpc::reportServiceStart(*start, true);
}

XPCListener XPCListener::anonymous(IncomingSessionHandler handler, XPCHandlerQueue targetQueue) {
  // 128 random bits: a name nobody can guess, so only whoever is handed
  // the endpoint can reach the listener.
  std::uint8_t random[16];
  std::size_t filled = 0;
  while (filled < sizeof random) {
    const ssize_t got = ::getrandom(random + filled, sizeof random - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw XPCRichError(XPCRichError::Kind::connectionInvalid,
                         "Cannot draw a name for an anonymous XPC listener: " + xpc::systemErrorText(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string name = "anonymous.";
  for (std::uint8_t byte : random) {
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0x0f];
  }
  auto core = std::make_shared<Core>();
  core->service = name;
  core->handler = std::move(handler);
  core->sharedQueue = static_cast<bool>(targetQueue);
  core->queue = targetQueue ? std::move(targetQueue) : xpc::Runtime::shared().makeSerialQueue();
  core->listen(xpc::bindListeningSocket(name, xpc::machServiceSocket(name)));
  return XPCListener(std::move(core));
}

bool XPCListener::isAnonymousName(std::string_view name) noexcept {
  constexpr std::string_view prefix = "anonymous.";
  constexpr std::size_t digits = 32;
  if (name.size() != prefix.size() + digits || !name.starts_with(prefix)) return false;
  const std::string_view hex = name.substr(prefix.size());
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

XPCListener XPCListener::privileged(const std::string& service, IncomingSessionHandler handler,
                                    XPCHandlerQueue targetQueue) {
  xpc::validateServiceName(service);
  auto core = std::make_shared<Core>();
  core->service = service;
  core->handler = std::move(handler);
  core->sharedQueue = static_cast<bool>(targetQueue);
  core->queue = targetQueue ? std::move(targetQueue) : xpc::Runtime::shared().makeSerialQueue();
  core->privileged = true;
  const xpc::PrivilegedServices services = xpc::privilegedServices();
  xpc::privilegedSocketDirectory(services, true);
  const std::filesystem::path path = xpc::privilegedServiceSocket(service, services);
  core->listen(core->openServiceSocket(path));
  // Every user may connect (the folder lets only its owner place sockets);
  // a passed socket keeps the mode its unit gave it.
  if (!core->adopted && ::chmod(path.c_str(), 0666) != 0) {
    const int saved = errno;
    core->cancel();
    throw XPCRichError(XPCRichError::Kind::connectionInvalid,
                       "Cannot open the privileged XPC service \"" + service + "\" to every user: " +
                           xpc::systemErrorText(saved));
  }
  return XPCListener(std::move(core));
}

XPCListener::~XPCListener() {
  if (core_) core_->cancel();
}

XPCListener::XPCListener(XPCListener&&) noexcept = default;

XPCListener& XPCListener::operator=(XPCListener&& other) noexcept {
  if (this != &other) {
    if (core_) core_->cancel();
    core_ = std::move(other.core_);
  }
  return *this;
}

void XPCListener::cancel() {
  if (core_) core_->cancel();
}

const std::string& XPCListener::service() const noexcept { return core_->service; }
const std::filesystem::path& XPCListener::socketPath() const noexcept { return core_->socketPath; }

XPCEndpoint XPCListener::endpoint() const {
  if (core_->bundled) throw std::logic_error("A bundled XPC service's listener has no endpoint");
  if (core_->privileged) throw std::logic_error("A privileged XPC service's listener has no endpoint");
  return XPCEndpoint{core_->service};
}

}  // namespace platform
