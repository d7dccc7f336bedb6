/*
 * Carries each remote call from an XPC connection to the shared registry and its answer back.
 * Accepting a connection creates one object that stands for the peer; calls on that connection
 * pass this same object, so the registry can tell whose entries they are, and the closing handler
 * uses it to remove them. A call is decoded, its argument kinds are checked, the matching service
 * operation runs and the reply is encoded. The process entry point builds service and listener,
 * then waits for a stop signal.
 */
#include "LinkBroker/BrokerListener.hpp"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <exception>

#include "BrokerTexts.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"

namespace tovel::linkbroker {

namespace {

// A connection as the listener accepted it: the peer the kernel named then.
class XPCBrokerConnection final : public BrokerConnection {
 public:
  explicit XPCBrokerConnection(platform::ProcessIdentity peer) : peer_(std::move(peer)) {}
  std::optional<platform::ProcessIdentity> peerRecord() const override { return peer_; }
  // A pid of 0 or below counts as not reported: the result is empty, although peerRecord() still
  // returns the record.
  std::optional<pid_t> processIdentifier() const override {
    if (peer_.pid <= 0) return std::nullopt;
    return peer_.pid;
  }

 private:
  platform::ProcessIdentity peer_;
};

enum class BrokerArgument { json, endpoint };

// The arguments of a call when they are of the kinds given, else nothing.
bool argumentsAre(const platform::XPCRemoteCall& call, std::initializer_list<BrokerArgument> kinds) {
  // The count must match exactly: a missing or an extra argument fails the call. answerBrokerCall
  // indexes the arguments only after this check, so it cannot run past their end.
  if (call.arguments.size() != kinds.size()) return false;
  std::size_t index = 0;
  for (const BrokerArgument kind : kinds) {
    const platform::XPCObject& argument = call.arguments[index++];
    if (kind == BrokerArgument::json ? argument.data() == nullptr : argument.endpoint() == nullptr) return false;
  }
  return true;
}

// Dereferences data() unchecked, so argumentsAre must have accepted the argument as json first.
// The view points into the argument's own bytes and is valid only as long as the call is.
std::string_view requestText(const platform::XPCObject& argument) {
  const platform::XPCData& data = *argument.data();
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

/// Registrants hand the broker the endpoints of their anonymous listeners,
/// never a service's name, which would send whoever resolves it to that
/// service instead.
constexpr std::string_view kAnonymousEndpointExpected = "an anonymous listener's endpoint";

// Needs argumentsAre to have found an endpoint here, since endpoint() is dereferenced without a
// check.
bool anonymousEndpoint(const platform::XPCObject& argument) {
  return platform::XPCListener::isAnonymousName(argument.endpoint()->name);
}

ListenerEndpoint endpointArgument(const platform::XPCObject& argument) { return {argument.endpoint()->name}; }

// Tokens and JSON replies are both strings here; isData picks the wire kind: true sends the bytes
// as data, false an XPC string.
platform::XPCRemoteReply toRemoteReply(BrokerReply<std::string> reply, bool isData) {
  platform::XPCRemoteReply remote;
  if (reply.value) {
    if (isData) {
      remote.value = platform::XPCObject(platform::XPCData(reply.value->begin(), reply.value->end()));
    } else {
      remote.value = platform::XPCObject(std::move(*reply.value));
    }
  }
  remote.error = std::move(reply.error);
  return remote;
}

platform::XPCRemoteReply toRemoteReply(BrokerReply<bool> reply) {
  // Tests whether a value is present, not whether it is true: a reply of false still travels as a
  // Boolean, beside its error text if there is one.
  return {reply.value ? std::optional<platform::XPCObject>(*reply.value) : std::nullopt, std::move(reply.error)};
}

platform::XPCRemoteReply toRemoteReply(BrokerReply<ListenerEndpoint> reply) {
  platform::XPCRemoteReply remote;
  if (reply.value) remote.value = platform::XPCObject(platform::XPCEndpoint{std::move(reply.value->name)});
  remote.error = std::move(reply.error);
  return remote;
}

platform::XPCRemoteReply wrongArguments(const std::string& method, std::string_view expected, bool isBoolean) {
  platform::XPCRemoteReply remote;
  // Boolean methods answer false along with the text, as the protocol demands; the others leave
  // the value empty.
  if (isBoolean) remote.value = platform::XPCObject(false);
  remote.error = "Link broker method " + method + " expects " + std::string(expected);
  return remote;
}

}  // namespace

platform::XPCRemoteReply answerBrokerCall(BrokerService& service, const BrokerConnectionRef& caller,
                                          const platform::XPCRemoteCall& call) {
  const std::string& method = call.method;
  const auto& arguments = call.arguments;
  constexpr auto json = BrokerArgument::json;
  constexpr auto endpoint = BrokerArgument::endpoint;
  if (method == kCreateBootstrapMethod) {
    if (!argumentsAre(call, {json})) return wrongArguments(method, "(data)", false);
    return toRemoteReply(service.createBootstrap(caller, requestText(arguments[0])), true);
  }
  if (method == kRegisterControllerMethod) {
    if (!argumentsAre(call, {endpoint})) return wrongArguments(method, "(endpoint)", true);
    if (!anonymousEndpoint(arguments[0])) return wrongArguments(method, kAnonymousEndpointExpected, true);
    return toRemoteReply(service.registerController(caller, endpointArgument(arguments[0])));
  }
  if (method == kRegisterSessionMethod || method == kRegisterSelfSessionMethod) {
    if (!argumentsAre(call, {json, endpoint})) return wrongArguments(method, "(data, endpoint)", false);
    if (!anonymousEndpoint(arguments[kEndpointArgument])) {
      return wrongArguments(method, kAnonymousEndpointExpected, false);
    }
    const std::string_view request = requestText(arguments[kRequestArgument]);
    ListenerEndpoint listener = endpointArgument(arguments[kEndpointArgument]);
    return toRemoteReply(method == kRegisterSessionMethod
                             ? service.registerSession(caller, request, std::move(listener))
                             : service.registerSelfSession(caller, request, std::move(listener)),
                         false);
  }
  if (method == kUnregisterSessionMethod) {
    if (!argumentsAre(call, {json})) return wrongArguments(method, "(data)", true);
    return toRemoteReply(service.unregisterSession(caller, requestText(arguments[0])));
  }
  if (method == kResolveControllerMethod || method == kResolveSessionMethod) {
    if (!argumentsAre(call, {json})) return wrongArguments(method, "(data)", false);
    const std::string_view request = requestText(arguments[0]);
    return toRemoteReply(method == kResolveControllerMethod ? service.resolveController(caller, request)
                                                            : service.resolveSession(caller, request));
  }
  return {std::nullopt, "Link broker has no method " + method};
}

BrokerListener::BrokerListener(std::shared_ptr<BrokerService> service)
    : BrokerListener(std::move(service), std::string(kServiceName)) {}

// The handlers hold the service only weakly: whoever creates the listener must keep the service
// alive for as long as calls are to be served, otherwise they get the shutting down error.
BrokerListener::BrokerListener(std::shared_ptr<BrokerService> service, const std::string& serviceName)
    : listener_(serviceName, [weakService = std::weak_ptr<BrokerService>(service)](
                                 platform::XPCListener::IncomingSessionRequest& request) {
        // Every connection is accepted; each call is checked on its own.
        auto connection = std::make_shared<XPCBrokerConnection>(request.peer());
        std::weak_ptr<XPCBrokerConnection> weakConnection = connection;
        request.accept(
            [weakService, connection](const platform::XPCReceivedMessage& message)
                -> std::optional<platform::XPCDictionary> {
              // A message that wants no reply is dropped before decoding, so a method sent that
              // way has no effect.
              if (!message.expectsReply()) return std::nullopt;
              const auto call = platform::decodeRemoteCall(message.dictionary());
              if (!call) return platform::encodeRemoteReply({std::nullopt, "Link broker expects a method call"});
              const auto service = weakService.lock();
              if (!service) return platform::encodeRemoteReply({std::nullopt, "Link broker is shutting down"});
              // Once the session is gone the caller is null, which tells the service that the call
              // has no live connection.
              const BrokerConnectionRef caller = message.session() ? BrokerConnectionRef(connection) : nullptr;
              try {
                return platform::encodeRemoteReply(answerBrokerCall(*service, caller, *call));
              } catch (const std::exception& error) {
                // An exception thrown by the service becomes an error reply here and does not
                // leave the handler.
                return platform::encodeRemoteReply({std::nullopt, std::string(error.what())});
              }
            },
            // Invalidated or interrupted alike: the connection's entries go.
            [weakService, weakConnection](const platform::XPCRichError&) {
              const auto service = weakService.lock();
              const auto connection = weakConnection.lock();
              if (service && connection) service->removeEntries(*connection);
            });
      }) {}

void BrokerListener::cancel() { listener_.cancel(); }

int runBrokerProcess() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Threads inherit the mask of the thread that creates them, so this has to come before the
  // listener starts any; a thread with the signals unblocked could take SIGTERM with its default
  // action and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const BrokerLogSink log = systemLogSink();
  log(std::string(texts::logPrefix) + "Starting " + std::string(kServiceName));
  auto service = std::make_shared<BrokerService>(std::make_shared<CodeIdentityPeerReader>(log),
                                                 BrokerServiceOptions{.log = log});
  // Declared after service, so it is destroyed first on return. The optional lets a failed start
  // be caught while a started listener outlives the try block; readiness is reported only once
  // emplace has succeeded.
  std::optional<BrokerListener> listener;
  try {
    listener.emplace(service);
  } catch (const std::exception& error) {
    log(std::string(texts::logPrefix) + "Could not listen for " + std::string(kServiceName) + ": " + error.what());
    return 1;
  }
  (void)sd_notify(0, "READY=1");
  int received = 0;
  // A non-zero result is an error, not a signal, so the wait is repeated. Either signal ends it,
  // and which one arrived makes no difference.
  while (sigwait(&stopSignals, &received) != 0) {
  }
  listener->cancel();
  return 0;
}

}  // namespace tovel::linkbroker
