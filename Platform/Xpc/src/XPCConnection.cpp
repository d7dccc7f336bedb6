#include "XPCConnection.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <utility>

#include "XPCPrivilegedService.hpp"
#include "XPCRuntime.hpp"
#include "XPCServiceConnect.hpp"

namespace platform::xpc {
namespace {

namespace asio = boost::asio;
using Kind = XPCRichError::Kind;

constexpr std::string_view kReasonKey = "reason";
constexpr std::string_view kFailureKey = "failure";
constexpr std::string_view kCodeSigningFailure = "codeSigningRequirement";
/// How long after a failed write the frames the peer sent before it closed
/// may take to be read.
constexpr auto kWriteFailureGrace = std::chrono::milliseconds(500);
/// How much one receive takes, and how much is taken from one peer before
/// the others get their turn.
constexpr std::size_t kReadChunkSize = 64u * 1024u;
constexpr std::size_t kReadPerWakeUp = 1024u * 1024u;
/// How long a connected peer may take to open its session (the preamble and
/// the answer to the challenge) before the listener closes the connection,
/// and how long a client that checks its listener waits for the challenge.
constexpr auto kOpeningTimeLimit = std::chrono::seconds(10);
/// How much a listener's side holds for a peer that does not read (replies
/// and messages not yet taken by the socket) before it drops the peer.
constexpr std::size_t kMaximumUnsentBytes = 64u * 1024u * 1024u;
/// Room for descriptors a peer may pass unasked (they are closed).
constexpr std::size_t kMaximumPassedDescriptors = 16;

#ifdef SO_PASSPIDFD
constexpr int kPassSenderDescriptorOption = SO_PASSPIDFD;
constexpr int kSenderDescriptorMessage = SCM_PIDFD;
#else
constexpr int kPassSenderDescriptorOption = 76;  // the kernel's SO_PASSPIDFD (Linux 6.5)
constexpr int kSenderDescriptorMessage = 0x04;   // the kernel's SCM_PIDFD
#endif

/// Fills `bytes` from getrandom; false when it cannot.
bool fillRandom(std::uint8_t* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

Frame controlFrame(FrameKind kind, std::uint64_t replyTo, const std::string* reason) {
  Frame frame;
  frame.kind = kind;
  frame.replyTo = replyTo;
  if (reason != nullptr) frame.payload.emplace(std::string(kReasonKey), *reason);
  return frame;
}

std::string reasonOf(const Frame& frame) {
  auto found = frame.payload.find(kReasonKey);
  const std::string* reason = found != frame.payload.end() ? found->second.string() : nullptr;
  return reason != nullptr ? *reason : std::string("(no reason given)");
}

}  // namespace

namespace {

/// The short form of a socket path: its folder by descriptor.
std::string folderDescriptorPath(int folder, const std::filesystem::path& name) {
  return "/proc/self/fd/" + std::to_string(folder) + "/" + name.string();
}

/// The longest "/proc/self/fd/<n>/" (any descriptor number).
constexpr std::size_t kFolderDescriptorPrefix = sizeof "/proc/self/fd/2147483647/" - 1;

}  // namespace

SocketAddress::SocketAddress(const std::filesystem::path& path) {
  address_.sun_family = AF_UNIX;
  std::string reachable = path.native();
  if (reachable.size() >= sizeof address_.sun_path) {
    folder_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    reachable = folderDescriptorPath(folder_, path.filename());
    if (reachable.size() >= sizeof address_.sun_path) {
      errno = ENAMETOOLONG;
      return;
    }
  }
  std::memcpy(address_.sun_path, reachable.c_str(), reachable.size() + 1);
  valid_ = true;
}

SocketAddress::~SocketAddress() {
  if (folder_ >= 0) ::close(folder_);
}

bool socketPathFits(const std::filesystem::path& path) {
  constexpr std::size_t room = sizeof(sockaddr_un{}.sun_path);
  return path.native().size() < room || kFolderDescriptorPrefix + path.filename().native().size() < room;
}

std::string systemErrorText(int error) {
  const char* text = ::strerrordesc_np(error);
  return text != nullptr ? text : "error " + std::to_string(error);
}

XPCPeerCredentials peerCredentials(int fd) {
  std::optional<XPCPeerCredentials> peer = identifySocketPeer(fd);
  if (!peer) {
    throw XPCRichError(Kind::connectionInvalid, "Cannot read the peer's credentials: " + systemErrorText(errno));
  }
  return std::move(*peer);
}

OutgoingFrame::OutgoingFrame(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) { pendingWriteBegan(); }

OutgoingFrame::~OutgoingFrame() {
  if (pending_) pendingWriteEnded();
}

OutgoingFrame::OutgoingFrame(OutgoingFrame&& other) noexcept
    : bytes_(std::move(other.bytes_)), pending_(std::exchange(other.pending_, false)) {}

OutgoingFrame& OutgoingFrame::operator=(OutgoingFrame&& other) noexcept {
  if (this != &other) {
    if (pending_) pendingWriteEnded();
    bytes_ = std::move(other.bytes_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

SessionCore::~SessionCore() {
  if (cancelOnRelease) connection->cancel("The session was released");
}

ReceivedMessageState::~ReceivedMessageState() {
  if ((flags & kFlagExpectsReply) == 0 || answered.load(std::memory_order_acquire)) return;
  if (std::shared_ptr<Connection> owner = connection.lock()) owner->sendNoReply(id);
}

Connection::Connection(ServiceTarget target, XPCHandlerQueue queue)
    : target_(std::move(target)),
      queue_(queue ? std::move(queue) : Runtime::shared().makeSerialQueue()),
      socket_(Runtime::shared().io()),
      stage_(target_.kind == ServiceTarget::Kind::accepted ? Stage::preamble : Stage::challenge) {}

XPCSession Connection::makeClient(ServiceTarget target, XPCHandlerQueue queue) {
  auto connection = std::make_shared<Connection>(std::move(target), std::move(queue));
  auto core = std::make_shared<SessionCore>(connection, true);
  connection->sessionCore_ = core;
  return XPCSession(std::move(core));
}

std::optional<XPCSession> Connection::session(bool evenIfEnded) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::ended && !evenIfEnded) return std::nullopt;
  if (std::shared_ptr<SessionCore> core = sessionCore_.lock()) return XPCSession(std::move(core));
  // A client session whose handles are all gone is being cancelled.
  if (target_.kind != ServiceTarget::Kind::accepted) return std::nullopt;
  auto core = std::make_shared<SessionCore>(shared_from_this(), false);
  sessionCore_ = core;
  return XPCSession(std::move(core));
}

std::shared_ptr<Connection> Connection::makeAccepted(Socket socket, XPCPeerCredentials peer, XPCHandlerQueue queue) {
  auto connection = std::make_shared<Connection>(ServiceTarget{}, std::move(queue));
  connection->socket_ = std::move(socket);
  connection->socketOpen_ = true;
  connection->phase_ = Phase::active;
  connection->expectedSender_ = ucred{peer.pid, peer.uid, peer.gid};
  connection->peer_ = std::move(peer);
  return connection;
}

void Connection::setIncomingMessageHandler(XPCSession::IncomingMessageHandler handler) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::ended) return;
  handlers_ = std::make_shared<const Handlers>(Handlers{std::move(handler), handlers_->cancellation});
}

void Connection::setCancellationHandler(XPCSession::CancellationHandler handler) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::ended) return;
  handlers_ = std::make_shared<const Handlers>(Handlers{handlers_->incoming, std::move(handler)});
}

void Connection::runOnQueue(std::function<void()> job) { queue_(std::move(job)); }

void Connection::activate() {
  std::lock_guard activation(activationMutex_);
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::ended) throw *endError_;
    if (phase_ == Phase::active) return;
  }
  // A bundled service's listener, or one whose program the session knows,
  // must be the service before anything but the constant preamble is
  // written to it.
  std::optional<std::filesystem::path> expected;
  try {
    expected = expectedListenerExecutable(target_);
  } catch (const XPCRichError& failed) {
    end(failed, std::nullopt);
    throw;
  }
  if (expected && Runtime::shared().onIOThread()) {
    throw XPCRichError(Kind::connectionInvalid,
                       "Activating a session whose listener is checked on the XPC I/O thread would never return");
  }
  const int fd =
      target_.kind == ServiceTarget::Kind::privileged ? connectToPrivilegedService(target_.name) : connectToService(target_);
  std::optional<XPCPeerCredentials> peer;  // the listener's process, read right after connecting
  bool senderDescriptors = false;
  try {
    if (expected) {
      // The process that made the listening socket may be a service manager
      // that passed it to the service, or one that handed it on: the
      // listener is named by the kernel's credentials of the challenge it
      // writes (and each later frame must come from that process).
      const std::optional<ucred> maker = socketPeerCredentials(fd);
      if (!maker) {
        throw XPCRichError(Kind::connectionInvalid, "Cannot read the peer's credentials: " + systemErrorText(errno));
      }
      checkListeningSocketMaker(target_, maker->uid);
      const int on = 1;
      if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        throw XPCRichError(Kind::connectionInvalid, "Cannot name the listener by what it writes: " +
                                                        systemErrorText(errno));
      }
      // Where the kernel attaches the writer's pidfd, the writer is held by
      // it, so that a later process given its number is never taken for it.
      senderDescriptors = ::setsockopt(fd, SOL_SOCKET, kPassSenderDescriptorOption, &on, sizeof on) == 0;
    } else {
      peer = peerCredentials(fd);
    }
  } catch (const XPCRichError& failed) {
    ::close(fd);
    if (failed.kind() == Kind::codeSigningRequirementFailed) end(failed, std::nullopt);
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::ended) {  // cancelled while connecting
      ::close(fd);
      throw *endError_;
    }
    boost::system::error_code ignored;
    socket_.assign(asio::local::stream_protocol(), fd, ignored);
    if (ignored) {
      ::close(fd);
      throw XPCRichError(Kind::connectionInvalid, "Cannot use the connection's socket: " + ignored.message());
    }
    socketOpen_ = true;
    phase_ = Phase::active;
    peer_ = peer;
    expectedListener_ = expected;
    senderDescriptors_ = senderDescriptors;
  }
  asio::post(Runtime::shared().io(),
             [self = shared_from_this(),
              preamble = OutgoingFrame(std::vector<std::uint8_t>(kConnectionPreamble.begin(),
                                                                 kConnectionPreamble.end()))]() mutable {
               self->enqueueWrite(std::move(preamble), true);
               self->readMore();
             });
  if (!expected) return;
  // Activation ends once the listener is known to be the service: the one
  // the service manager starts on demand takes its connection as it starts.
  std::unique_lock lock(mutex_);
  const bool settled = listenerAnsweredCondition_.wait_for(
      lock, kOpeningTimeLimit, [this] { return listenerAnswered_ || phase_ == Phase::ended; });
  if (listenerAnswered_) return;
  if (settled) throw *endError_;
  lock.unlock();
  end(XPCRichError(Kind::connectionInvalid, std::string("The listener of the XPC ") +
                                                (target_.kind == ServiceTarget::Kind::endpoint ? "endpoint" : "service") +
                                                " \"" + target_.name + "\" did not open the session in time"),
      std::nullopt);
  std::lock_guard ended(mutex_);
  throw *endError_;
}

void Connection::cancel(const std::string& reason) {
  end(XPCRichError(Kind::connectionInvalid, "The session was cancelled: " + reason),
      controlFrame(FrameKind::cancel, 0, &reason));
}

void Connection::reject(const std::string& reason, bool codeSigning) {
  Frame farewell = controlFrame(FrameKind::reject, 0, &reason);
  if (codeSigning) {
    farewell.payload.emplace(std::string(kFailureKey), std::string(kCodeSigningFailure));
    return end(XPCRichError(Kind::codeSigningRequirementFailed, "The peer failed the caller checks: " + reason),
               std::move(farewell));
  }
  end(XPCRichError(Kind::connectionInvalid, "The listener refused the session: " + reason), std::move(farewell));
}

void Connection::handleRejection(const Frame& frame) {
  if (target_.kind == ServiceTarget::Kind::accepted) {  // only a listener may refuse
    return end(XPCRichError(Kind::connectionInvalid, "Malformed frame from the peer: a refusal sent to a listener"),
               std::nullopt);
  }
  auto failure = frame.payload.find(kFailureKey);
  if (failure == frame.payload.end()) {
    return end(XPCRichError(Kind::connectionInvalid, "The listener refused the session: " + reasonOf(frame)),
               std::nullopt);
  }
  const std::string* named = failure->second.string();
  if (named == nullptr || *named != kCodeSigningFailure) {
    return end(XPCRichError(Kind::connectionInvalid, "Malformed frame from the peer: an unknown kind of refusal"),
               std::nullopt);
  }
  end(XPCRichError(Kind::codeSigningRequirementFailed,
                   "The listener refused the session for its code signature: " + reasonOf(frame)),
      std::nullopt);
}

std::optional<XPCPeerCredentials> Connection::peer() const {
  std::lock_guard lock(mutex_);
  return peer_;
}

std::uint64_t Connection::reserveId() {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::inactive) throw XPCRichError(Kind::connectionInvalid, "The session is not activated");
  if (phase_ == Phase::ended) throw *endError_;
  return nextId_++;
}

void Connection::send(XPCDictionary message, std::uint8_t flags, XPCSession::ReplyHandler replyHandler,
                      bool directReply) {
  Frame frame;
  frame.kind = FrameKind::message;
  frame.flags = flags;
  frame.id = reserveId();
  frame.payload = std::move(message);
  std::vector<std::uint8_t> bytes = encodeFrame(frame);
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::ended) throw *endError_;
    if (replyHandler) pending_.emplace(frame.id, Pending{std::move(replyHandler), directReply});
  }
  sendEncoded(std::move(bytes));
}

XPCDictionary Connection::sendSync(XPCDictionary message) {
  if (Runtime::shared().onIOThread()) {
    throw XPCRichError(Kind::connectionInvalid, "A blocking send on the XPC I/O thread would never return");
  }
  auto promise = std::make_shared<std::promise<XPCReplyResult>>();
  std::future<XPCReplyResult> reply = promise->get_future();
  send(
      std::move(message), kFlagExpectsReply | kFlagSync,
      [promise](XPCReplyResult result) { promise->set_value(std::move(result)); }, true);
  XPCReplyResult result = reply.get();
  if (auto* error = std::get_if<XPCRichError>(&result)) throw *error;
  return std::move(std::get<XPCDictionary>(result));
}

void Connection::sendEncoded(std::vector<std::uint8_t> frame) {
  asio::post(Runtime::shared().io(), [self = shared_from_this(), frame = OutgoingFrame(std::move(frame))]() mutable {
    self->enqueueWrite(std::move(frame));
  });
}

void Connection::sendNoReply(std::uint64_t replyTo) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::active) return;
  }
  sendEncoded(encodeFrame(controlFrame(FrameKind::noReply, replyTo, nullptr)));
}

void Connection::end(XPCRichError error, std::optional<Frame> farewell) {
  std::unordered_map<std::uint64_t, Pending> pending;
  std::shared_ptr<const Handlers> handlers;
  bool wasActive = false;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::ended) return;
    wasActive = phase_ == Phase::active;
    phase_ = Phase::ended;
    endError_ = error;
    pending.swap(pending_);
    handlers = std::move(handlers_);
  }
  listenerAnsweredCondition_.notify_all();
  for (auto& [id, waiter] : pending) {
    if (waiter.direct) {
      waiter.handler(error);
    } else {
      runOnQueue([handler = std::move(waiter.handler), error] { handler(error); });
    }
  }
  if (handlers && handlers->cancellation) {
    runOnQueue([handlers, error] { handlers->cancellation(error); });
  }
  if (!wasActive) return;
  std::optional<OutgoingFrame> bytes;
  if (farewell) bytes.emplace(encodeFrame(*farewell));
  asio::post(Runtime::shared().io(), [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
    if (bytes) {
      self->enqueueWrite(std::move(*bytes));
      self->closeAfterWrites_ = true;
      // A client still waiting for the listener's challenge writes what it
      // holds back once it has answered, then closes.
      if (!self->writing_ && self->held_.empty()) self->closeSocket();
    } else {
      self->closeSocket();
    }
  });
}

void Connection::enqueueWrite(OutgoingFrame frame, bool opening) {
  if (!socketOpen_ || writeBroken_) return;
  if (stage_ == Stage::challenge && !opening) {
    held_.push_back(std::move(frame));  // written once the listener's challenge is answered
    return;
  }
  unsentBytes_ += frame.bytes().size();
  writes_.push_back(std::move(frame));
  if (target_.kind == ServiceTarget::Kind::accepted && unsentBytes_ > kMaximumUnsentBytes) {
    // A peer that does not read what it is sent would make this process
    // hold ever more of it: it is dropped.
    writeBroken_ = true;
    end(XPCRichError(Kind::connectionInterrupted, "The peer does not read what is sent to it"), std::nullopt);
    return closeSocket();
  }
  if (!writing_) writeNext();
}

void Connection::writeNext() {
  if (writes_.empty()) {
    writing_ = false;
    if (closeAfterWrites_ && held_.empty()) closeSocket();
    return;
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(writes_.front().bytes()),
                    [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                      if (error) {
                        self->writes_.clear();
                        self->unsentBytes_ = 0;
                        self->writing_ = false;
                        if (error == asio::error::operation_aborted) {
                          self->closeSocket();
                        } else {
                          self->writeFailed(XPCRichError(Kind::connectionInterrupted, "Writing to the peer failed: " +
                                                                                          systemErrorText(error.value())));
                        }
                        return;
                      }
                      self->unsentBytes_ -= self->writes_.front().bytes().size();
                      self->writes_.pop_front();
                      self->writeNext();
                    });
}

void Connection::writeFailed(XPCRichError error) {
  // A peer that refused the session or said its last before it closed has
  // its frames queued for reading still, and they name the real end: the
  // read side ends the connection. The write's error ends it only when
  // nothing else has within a moment (a peer that stopped reading but stays).
  writeBroken_ = true;
  auto grace = std::make_shared<asio::steady_timer>(Runtime::shared().io(), kWriteFailureGrace);
  grace->async_wait([self = shared_from_this(), grace, error = std::move(error)](const boost::system::error_code&) {
    self->end(error, std::nullopt);
    self->closeSocket();
  });
}

void Connection::closeSocket() {
  if (!socketOpen_) return;
  socketOpen_ = false;
  if (auto closed = std::exchange(closedHandler_, nullptr)) closed();
  if (!writing_) {
    writes_.clear();  // else the aborted write clears them (its buffer is the first)
    unsentBytes_ = 0;
  }
  held_.clear();
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void Connection::awaitOpening(std::function<void(bool)> done) {
  opened_ = std::move(done);
  openingTimer_ = std::make_shared<asio::steady_timer>(Runtime::shared().io(), kOpeningTimeLimit);
  openingTimer_->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (error) return;  // opened or closed in time
    std::shared_ptr<Connection> self = weak.lock();
    if (self && (self->stage_ == Stage::preamble || self->stage_ == Stage::answer)) self->failOpening();
  });
  readMore();
}

void Connection::failOpening() {
  if (openingTimer_) openingTimer_->cancel();
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::ended;
    endError_ = XPCRichError(Kind::connectionInvalid, "The peer did not open an XPC session");
  }
  closeSocket();
  if (auto done = std::exchange(opened_, nullptr)) done(false);
}

void Connection::startReading() {
  asio::post(Runtime::shared().io(), [self = shared_from_this()] {
    self->readPaused_ = false;
    self->processInbox();
    self->readMore();
  });
}

bool Connection::hasEnded() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::ended;
}

void Connection::readMore() {
  if (!socketOpen_ || readPaused_) return;
  socket_.async_wait(Socket::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& error) { self->onReadable(error); });
}

void Connection::onReadable(const boost::system::error_code& error) {
  if (error) {
    if (stage_ == Stage::preamble || stage_ == Stage::answer) {
      if (error != asio::error::operation_aborted) failOpening();
      return;
    }
    return readFailed(error, inboxStart_ < inbox_.size());
  }
  boost::system::error_code failure;
  if (!receiveAvailable(failure)) return;
  processInbox();
  if (!socketOpen_) return;
  if (failure) {
    if (stage_ == Stage::preamble || stage_ == Stage::answer) return failOpening();
    if (readPaused_ && !hasEnded()) return;  // the rest is read once the listener accepts
    return readFailed(failure, inboxStart_ < inbox_.size());
  }
  readMore();
}

bool Connection::receiveAvailable(boost::system::error_code& failure) {
  // Each receive holds the bytes of one writer only (with SO_PASSCRED the
  // kernel never joins two writers' bytes), with that writer's credentials.
  std::uint8_t chunk[kReadChunkSize];
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(ucred)) +
                                        CMSG_SPACE(sizeof(int) * kMaximumPassedDescriptors)];
  for (std::size_t received = 0; received < kReadPerWakeUp;) {
    iovec vector{chunk, sizeof chunk};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(socket_.native_handle(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // What came before the failure is read first (a refusal, say).
      failure = boost::system::error_code(errno, boost::system::system_category());
      return true;
    }
    std::optional<ucred> sender;
    int senderDescriptor = -1;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr; message = CMSG_NXTHDR(&header, message)) {
      if (message->cmsg_level != SOL_SOCKET) continue;
      if (message->cmsg_type == SCM_CREDENTIALS && message->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(message), sizeof credentials);
        sender = credentials;
      } else if (message->cmsg_type == kSenderDescriptorMessage && message->cmsg_len >= CMSG_LEN(sizeof(int))) {
        if (senderDescriptor >= 0) ::close(senderDescriptor);
        std::memcpy(&senderDescriptor, CMSG_DATA(message), sizeof senderDescriptor);
      } else if (message->cmsg_type == SCM_RIGHTS) {
        // Descriptors are never part of the protocol: close what came.
        const std::size_t count = (message->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < count; ++index) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(message) + index * sizeof(int), sizeof passed);
          if (passed >= 0) ::close(passed);
        }
      }
    }
    if (size == 0) {
      if (senderDescriptor >= 0) ::close(senderDescriptor);
      failure = asio::error::eof;
      return true;
    }
    if (expectedListener_ && !expectedSender_) {
      // The first bytes of the listener are its challenge: their writer is
      // the process that answers this session.
      if (!nameListener(sender, std::exchange(senderDescriptor, -1))) return false;
    }
    if (senderDescriptor >= 0) ::close(senderDescriptor);
    // Bytes a client wrote before the connection was accepted may carry no
    // credentials; nothing but the preamble may come before the challenge,
    // and the answer is written after it, when they are always attached.
    const bool checked = expectedSender_ && stage_ != Stage::preamble;
    if (checked && (!sender || sender->pid != expectedSender_->pid || sender->uid != expectedSender_->uid ||
                            sender->gid != expectedSender_->gid)) {
      if (stage_ == Stage::preamble || stage_ == Stage::answer) {
        failOpening();
      } else {
        end(XPCRichError(Kind::connectionInvalid, "Another process than the session's peer wrote to its connection"),
            std::nullopt);
        closeSocket();
      }
      return false;
    }
    if (inboxStart_ == inbox_.size()) {
      inbox_.clear();
      inboxStart_ = 0;
    }
    inbox_.insert(inbox_.end(), chunk, chunk + size);
    received += static_cast<std::size_t>(size);
  }
  return true;
}

bool Connection::nameListener(const std::optional<ucred>& sender, int descriptor) {
  std::optional<XPCRichError> refusal;
  XPCPeerCredentials listener;
  if (!sender) {
    if (descriptor >= 0) ::close(descriptor);
    refusal = listenerRefusal(target_, "its process could not be identified");
  } else {
    if (senderDescriptors_) {
      listener = identifyProcessByDescriptor(*sender, descriptor);
    } else {
      if (descriptor >= 0) ::close(descriptor);
      listener = identifyProcess(sender->pid, sender->uid, sender->gid);
    }
    try {
      checkListenerPeer(target_, *expectedListener_, listener);
    } catch (const XPCRichError& refused) {
      refusal = refused;
    }
  }
  if (refusal) {
    end(*refusal, std::nullopt);
    closeSocket();
    return false;
  }
  expectedSender_ = *sender;
  if (senderDescriptors_) {
    // Later frames are checked against the number of the process named:
    // their own pidfds are not needed.
    const int off = 0;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, kPassSenderDescriptorOption, &off, sizeof off);
    senderDescriptors_ = false;
  }
  std::lock_guard lock(mutex_);
  peer_ = std::move(listener);
  return true;
}

void Connection::processInbox() {
  while (socketOpen_ && !readPaused_) {
    const std::span<const std::uint8_t> available(inbox_.data() + inboxStart_, inbox_.size() - inboxStart_);
    if (stage_ == Stage::preamble) {
      if (available.size() < kConnectionPreamble.size()) break;
      if (!std::equal(kConnectionPreamble.begin(), kConnectionPreamble.end(), available.begin())) return failOpening();
      inboxStart_ += kConnectionPreamble.size();
      if (!fillRandom(nonce_.data(), nonce_.size())) return failOpening();
      Frame challenge = controlFrame(FrameKind::challenge, 0, nullptr);
      challenge.payload.emplace(std::string(kChallengeNonceKey), XPCData(nonce_.begin(), nonce_.end()));
      stage_ = Stage::answer;
      enqueueWrite(OutgoingFrame(encodeFrame(challenge)));
      continue;
    }
    if (available.size() < kFrameHeaderLength) break;
    Frame frame;
    try {
      const std::size_t length = decodeFrameLength(available.first<kFrameHeaderLength>());
      if (available.size() < kFrameHeaderLength + length) break;
      frame = decodeFrameBody(available.subspan(kFrameHeaderLength, length));
      inboxStart_ += kFrameHeaderLength + length;
    } catch (const FrameError& malformed) {
      if (stage_ == Stage::answer) return failOpening();
      end(XPCRichError(Kind::connectionInvalid, std::string("Malformed frame from the peer: ") + malformed.what()),
          std::nullopt);
      return closeSocket();
    }
    if (stage_ == Stage::answer || stage_ == Stage::challenge) {
      handleOpeningFrame(std::move(frame));
    } else {
      handleFrame(std::move(frame));
    }
    if (hasEnded()) {
      // Nothing more is read from a peer whose session ended; a client that
      // ended still waiting for the challenge has nothing left to write.
      readPaused_ = true;
      if (stage_ == Stage::challenge) closeSocket();
      break;
    }
  }
  if (inboxStart_ == inbox_.size()) {
    inbox_.clear();
    inboxStart_ = 0;
  } else if (inboxStart_ > kReadChunkSize) {
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_));
    inboxStart_ = 0;
  }
}

void Connection::handleOpeningFrame(Frame frame) {
  const auto nonce = frame.payload.find(kChallengeNonceKey);
  const XPCData* bytes = nonce != frame.payload.end() ? nonce->second.data() : nullptr;
  const bool wellFormed = bytes != nullptr && bytes->size() == kChallengeNonceLength && frame.payload.size() == 1;
  if (stage_ == Stage::answer) {
    // The listener's side: only the answer to our challenge opens the session.
    if (frame.kind != FrameKind::answer || !wellFormed || !std::equal(bytes->begin(), bytes->end(), nonce_.begin())) {
      return failOpening();
    }
    stage_ = Stage::frames;
    if (openingTimer_) openingTimer_->cancel();
    readPaused_ = true;  // until the listener accepts
    if (auto done = std::exchange(opened_, nullptr)) done(true);
    return;
  }
  if (frame.kind != FrameKind::challenge || !wellFormed) {
    return end(XPCRichError(Kind::connectionInvalid,
                            "Malformed frame from the peer: the listener sent no challenge first"),
               std::nullopt);
  }
  Frame answer = controlFrame(FrameKind::answer, 0, nullptr);
  answer.payload.emplace(std::string(kChallengeNonceKey), *bytes);
  stage_ = Stage::frames;
  enqueueWrite(OutgoingFrame(encodeFrame(answer)), true);
  while (!held_.empty()) {
    OutgoingFrame next = std::move(held_.front());
    held_.pop_front();
    enqueueWrite(std::move(next));
  }
  {
    std::lock_guard lock(mutex_);
    listenerAnswered_ = true;
  }
  listenerAnsweredCondition_.notify_all();
  if (closeAfterWrites_ && !writing_) closeSocket();
}

void Connection::readFailed(const boost::system::error_code& error, bool midFrame) {
  if (error == asio::error::operation_aborted) return;
  if (hasEnded()) return closeSocket();  // it ended while holding back what it sends
  std::string detail;
  if (error == asio::error::eof) {
    detail = midFrame ? "The peer closed the connection in the middle of a frame" : "The peer closed the connection";
  } else {
    detail = "Reading from the peer failed: " + systemErrorText(error.value());
  }
  end(XPCRichError(Kind::connectionInterrupted, std::move(detail)), std::nullopt);
}

void Connection::handleFrame(Frame frame) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::ended) return;
  }
  switch (frame.kind) {
    case FrameKind::message: return deliver(std::move(frame));
    case FrameKind::reply: return settle(frame.replyTo, std::move(frame.payload));
    case FrameKind::noReply:
      return settle(frame.replyTo,
                    XPCRichError(Kind::replyInvalid, "The peer let the message go without replying"));
    case FrameKind::cancel:
      return end(XPCRichError(Kind::connectionInvalid, "The peer cancelled the session: " + reasonOf(frame)),
                 std::nullopt);
    case FrameKind::reject: return handleRejection(frame);
    case FrameKind::challenge:
    case FrameKind::answer:
      return end(XPCRichError(Kind::connectionInvalid, "Malformed frame from the peer: a challenge or an answer "
                                                       "in the middle of a session"),
                 std::nullopt);
  }
}

void Connection::deliver(Frame frame) {
  auto state = std::make_shared<ReceivedMessageState>();
  state->dictionary = std::move(frame.payload);
  state->flags = frame.flags;
  state->id = frame.id;
  state->connection = weak_from_this();
  std::shared_ptr<const Handlers> handlers;
  {
    std::lock_guard lock(mutex_);
    state->peer = peer_.value_or(XPCPeerCredentials{});
    handlers = handlers_;
  }
  runOnQueue([handlers = std::move(handlers), state = std::move(state)]() mutable {
    if (!handlers || !handlers->incoming) return;  // unanswered: the sender learns it
    XPCReceivedMessage message(std::move(state));
    try {
      std::optional<XPCDictionary> reply = handlers->incoming(message);
      if (reply && message.expectsReply()) message.reply(std::move(*reply));
    } catch (...) {
      // A handler that throws leaves the message unanswered; the session goes on.
    }
  });
}

void Connection::settle(std::uint64_t replyTo, XPCReplyResult result) {
  Pending waiter;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(replyTo);
    if (found == pending_.end()) return;  // nothing asked for it
    waiter = std::move(found->second);
    pending_.erase(found);
  }
  if (waiter.direct) {
    waiter.handler(std::move(result));
  } else {
    runOnQueue([handler = std::move(waiter.handler), result = std::move(result)]() mutable {
      handler(std::move(result));
    });
  }
}

}  // namespace platform::xpc
