/*
 * Gives callers light handles on the connection machinery: a session forwards to the connection in
 * its shared core, and a received message reads a shared state. The three factories differ only in
 * the kind of target and meet in one helper, which validates the name, builds the client, installs
 * the cancellation handler and then activates the session. A message refers to its connection
 * weakly, so replying and asking for the session both cope with a connection that has gone.
 */
#include "Platform/Xpc/XPCSession.hpp"

#include <stdexcept>

#include "XPCConnection.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"

namespace platform {

XPCReceivedMessage::XPCReceivedMessage(std::shared_ptr<xpc::ReceivedMessageState> state) noexcept
    : state_(std::move(state)) {}

const XPCDictionary& XPCReceivedMessage::dictionary() const noexcept { return state_->dictionary; }
bool XPCReceivedMessage::expectsReply() const noexcept { return (state_->flags & xpc::kFlagExpectsReply) != 0; }
bool XPCReceivedMessage::isSync() const noexcept { return (state_->flags & xpc::kFlagSync) != 0; }
const XPCPeerCredentials& XPCReceivedMessage::peer() const noexcept { return state_->peer; }

void XPCReceivedMessage::reply(XPCDictionary reply) const {
  if (!expectsReply()) throw std::logic_error("The XPC message expects no reply");
  xpc::Frame frame;
  frame.kind = xpc::FrameKind::reply;
  frame.replyTo = state_->id;
  frame.payload = std::move(reply);
  std::vector<std::uint8_t> bytes = xpc::encodeFrame(frame);  // a reply too large leaves the message unanswered
  // The exchange lets exactly one caller pass, even when several threads reply at once. It follows
  // the encoding, so a failed encoding does not use up the one answer.
  if (state_->answered.exchange(true, std::memory_order_acq_rel)) {
    throw std::logic_error("The XPC message has been answered already");
  }
  // When the connection has gone the reply is dropped without an error, and the message still
  // counts as answered.
  if (std::shared_ptr<xpc::Connection> connection = state_->connection.lock()) {
    connection->sendEncoded(std::move(bytes));
  }
}

XPCSession::XPCSession(std::shared_ptr<xpc::SessionCore> core) noexcept : core_(std::move(core)) {}

std::optional<XPCSession> XPCReceivedMessage::session() const {
  std::shared_ptr<xpc::Connection> connection = state_->connection.lock();
  // A message may outlive its connection; it then names no session.
  if (!connection) return std::nullopt;
  return connection->session();
}

namespace {

XPCSession makeClient(xpc::ServiceTarget target, XPCHandlerQueue queue, XPCSession::InitializationOptions options,
                      XPCSession::CancellationHandler cancellationHandler) {
  // An endpoint's name may have arrived in a message, so the check comes before the name is used
  // to find a socket.
  xpc::validateServiceName(target.name);
  if (options.listenerExecutable && target.kind == xpc::ServiceTarget::Kind::bundled) {
    throw std::invalid_argument("A bundled XPC service's listener runs the service's own executable");
  }
  target.listenerExecutable = std::move(options.listenerExecutable);
  XPCSession session = xpc::Connection::makeClient(std::move(target), std::move(queue));
  // The handler goes in before activation, so a session that ends right away still reports to it.
  if (cancellationHandler) session.setCancellationHandler(std::move(cancellationHandler));
  // An inactive session is handed back as it is, and the caller must call `activate` after
  // finishing its setup.
  if (!options.inactive) session.activate();
  return session;
}

}  // namespace

XPCSession XPCSession::forXPCService(const std::string& name, XPCHandlerQueue targetQueue,
                                     InitializationOptions options, CancellationHandler cancellationHandler) {
  return makeClient({xpc::ServiceTarget::Kind::bundled, name}, std::move(targetQueue), options,
                    std::move(cancellationHandler));
}

XPCSession XPCSession::forMachService(const std::string& name, XPCHandlerQueue targetQueue,
                                      InitializationOptions options, CancellationHandler cancellationHandler) {
  return makeClient({xpc::ServiceTarget::Kind::mach, name}, std::move(targetQueue), options,
                    std::move(cancellationHandler));
}

XPCSession XPCSession::forEndpoint(const XPCEndpoint& endpoint, XPCHandlerQueue targetQueue,
                                   InitializationOptions options, CancellationHandler cancellationHandler) {
  return makeClient({xpc::ServiceTarget::Kind::endpoint, endpoint.name}, std::move(targetQueue), options,
                    std::move(cancellationHandler));
}

void XPCSession::setIncomingMessageHandler(IncomingMessageHandler handler) const {
  core_->connection->setIncomingMessageHandler(std::move(handler));
}
void XPCSession::setCancellationHandler(CancellationHandler handler) const {
  core_->connection->setCancellationHandler(std::move(handler));
}
void XPCSession::activate() const { core_->connection->activate(); }
void XPCSession::cancel(const std::string& reason) const { core_->connection->cancel(reason); }
// With no flags set the receiver's `expectsReply` is false, and its `reply` throws.
void XPCSession::send(XPCDictionary message) const { core_->connection->send(std::move(message), 0, {}, false); }
void XPCSession::send(XPCDictionary message, ReplyHandler replyHandler) const {
  // This flag is what lets the receiver answer; the answer then goes to `replyHandler`.
  core_->connection->send(std::move(message), xpc::kFlagExpectsReply, std::move(replyHandler), false);
}
XPCDictionary XPCSession::sendSync(XPCDictionary message) const {
  return core_->connection->sendSync(std::move(message));
}
std::optional<XPCPeerCredentials> XPCSession::peer() const { return core_->connection->peer(); }

}  // namespace platform
