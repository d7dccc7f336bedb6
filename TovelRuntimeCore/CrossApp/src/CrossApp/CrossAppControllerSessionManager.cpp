/*
 * Registers this process with the link broker as a controller, and sends bootstrap and session
 * requests through short-lived broker connections. A start makes a registration, sends its
 * listener's endpoint to the broker, and becomes current only after the broker answers with a true
 * number. The registration and the pending attempt are shared state used on the main actor, so a
 * later start or a stop can void an attempt that is still waiting. The two request methods leave
 * that state alone: each opens its own connection, waits for JSON bytes, and ends the connection
 * on success and failure alike.
 */
#include <exception>
#include <memory>
#include <utility>

#include "CrossApp/CrossAppSessionState.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppEndpoints.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppSessions.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {
namespace crossappcontroller {

// The first two texts are logged when a registration's broker connection ends. The rejected and
// empty texts are refusals passed to waitForPeer, thrown when a reply fails its rule.
constexpr std::string_view kControllerInvalidated = "Cross-app controller broker connection invalidated";
constexpr std::string_view kControllerInterrupted = "Cross-app controller broker connection interrupted";
constexpr const char* kControllerRejected = "Cross-app controller registration was rejected";
constexpr const char* kControllerSelectorNotJSON = "Cross-app selector is not valid JSON";
constexpr const char* kControllerRequestNotJSON = "Cross-app request is not valid JSON";
constexpr const char* kControllerBootstrapEmpty = "Cross-app bootstrap response was empty";
constexpr const char* kControllerEndpointEmpty = "Link broker endpoint was empty";
constexpr const char* kControllerSessionResponseEmpty = "Cross-app session response was empty";

/// The reply bytes read as JSON (an object or an array).
boost::json::value controllerParsedReply(const platform::XPCObject& reply) {
  // The reply must already have passed the data rule, because data() is dereferenced without a
  // test here.
  const platform::XPCData& bytes = *reply.data();
  return platform::JSONSerialization::jsonObject(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace crossappcontroller

// Holds a start attempt apart from the current registration, so an attempt still waiting for the
// broker is never taken for an accepted one.
struct CrossAppControllerSessionManager::State {
  std::shared_ptr<CrossAppControllerExportedObject> exportedObject =
      std::make_shared<CrossAppControllerExportedObject>();
  CrossAppRegistration current;
  std::shared_ptr<CrossAppPendingStart> pendingStart;
};

CrossAppControllerSessionManager::CrossAppControllerSessionManager() : state_(*new State()) {}

CrossAppControllerSessionManager& CrossAppControllerSessionManager::shared() {
  // The manager is created on first use and not destroyed at exit, so the reference stays valid
  // for the life of the process.
  static auto* manager = new CrossAppControllerSessionManager();
  return *manager;
}

bool CrossAppControllerSessionManager::hasBrokerConnection() const {
  return state_.current.brokerConnection != nullptr;
}
bool CrossAppControllerSessionManager::hasListener() const { return state_.current.listener != nullptr; }

// Replaces any earlier registration. The old connection and listener are ended before the new
// attempt is made, so a failed start does not bring the old session back.
platform::Async<void> CrossAppControllerSessionManager::startSession() {
  co_await platform::MainActor::hop();
  State& state = state_;
  if (state.pendingStart) state.pendingStart->voidStart();
  if (state.current.brokerConnection) {
    state.current.brokerConnection->invalidate(std::string(kCrossAppInvalidatedReason));
  }
  if (state.current.listener) state.current.listener->cancel();
  state.current.listener.reset();
  state.current.listenerDelegate.reset();

  const auto attempt = std::make_shared<CrossAppPendingStart>();
  attempt->registration = CrossAppRegistration::make(
      state.exportedObject, CrossAppPeerValidationPolicy::tovelApp,
      {crossappcontroller::kControllerInvalidated, crossappcontroller::kControllerInterrupted});
  // Stored before the wait, since other main-actor code can run while this coroutine is suspended
  // and must be able to void the attempt.
  state.pendingStart = attempt;

  std::exception_ptr failure;
  try {
    std::string callMethod = std::string(linkbroker::kRegisterControllerMethod);
    platform::XPCArray callArguments{attempt->registration.listener->endpoint()};
    (void)co_await waitForPeer(attempt->registration.brokerConnection, std::move(callMethod), std::move(callArguments),
                               CrossAppReplyRule::trueNumber, crossappcontroller::kControllerRejected);
  } catch (...) {
    failure = std::current_exception();
  }
  // A newer start may have put its own attempt here during the wait. Clearing without the
  // comparison would hide that newer attempt from a later stop.
  if (state.pendingStart == attempt) state.pendingStart.reset();
  // Failure is tested before voiding, so an attempt that was voided and whose wait also failed
  // reports the wait's error.
  if (failure) {
    attempt->registration.invalidate();
    std::rethrow_exception(failure);
  }
  if (attempt->voided) failVoidedStart();
  state.current = attempt->registration;
}

// Must run on the main actor. The pending attempt is voided first, so a start resumed later does
// not install its registration after the stop.
void CrossAppControllerSessionManager::stopSession() {
  platform::MainActor::assertIsolated();
  State& state = state_;
  if (state.pendingStart) {
    state.pendingStart->voidStart();
    state.pendingStart.reset();
  }
  state.current.invalidate();
  state.current = CrossAppRegistration();
}

platform::Async<boost::json::value> CrossAppControllerSessionManager::createBootstrap(boost::json::object selector) {
  // Encoding comes before connecting, so a selector that is not valid JSON throws without opening
  // a broker connection.
  const std::string text = crossAppJSONText(selector, crossappcontroller::kControllerSelectorNotJSON);
  const std::shared_ptr<CrossAppConnection> broker = CrossAppConnection::toBroker();
  std::exception_ptr failure;
  boost::json::value reply;
  try {
    std::string callMethod = std::string(linkbroker::kCreateBootstrapMethod);
    platform::XPCArray callArguments{crossAppJSONData(text)};
    const platform::XPCObject data =
        co_await waitForPeer(broker, std::move(callMethod), std::move(callArguments), CrossAppReplyRule::data,
                             crossappcontroller::kControllerBootstrapEmpty);
    reply = crossappcontroller::controllerParsedReply(data);
  } catch (...) {
    failure = std::current_exception();
  }
  broker->invalidate(std::string(kCrossAppInvalidatedReason));
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

// Works in two hops: the broker resolves the selector to an endpoint, then the request goes
// directly to that endpoint. Both inputs are checked before connecting, the selector first, so its
// error is the one reported when both are bad.
platform::Async<boost::json::value> CrossAppControllerSessionManager::sendRequest(
    boost::json::object selector, boost::json::object request, std::optional<std::string> expectedBundleIdentifier) {
  (void)crossAppJSONText(selector, crossappcontroller::kControllerSelectorNotJSON);
  const std::string requestText = crossAppJSONText(request, crossappcontroller::kControllerRequestNotJSON);
  // An absent or empty identifier adds no key. Otherwise it overwrites a value the caller put
  // under the same key, which is why the selector is encoded again afterwards.
  if (expectedBundleIdentifier && !expectedBundleIdentifier->empty()) {
    selector[linkbroker::kExpectedBundleIdentifierKey] = *expectedBundleIdentifier;
  }
  const std::string selectorText = crossAppJSONText(selector);

  const std::shared_ptr<CrossAppConnection> broker = CrossAppConnection::toBroker();
  std::shared_ptr<CrossAppConnection> session;
  std::exception_ptr failure;
  boost::json::value reply;
  try {
    std::string resolveMethod = std::string(linkbroker::kResolveSessionMethod);
    platform::XPCArray resolveArguments{crossAppJSONData(selectorText)};
    const platform::XPCObject endpoint =
        co_await waitForPeer(broker, std::move(resolveMethod), std::move(resolveArguments), CrossAppReplyRule::endpoint,
                             crossappcontroller::kControllerEndpointEmpty);
    // A connection that cannot be made does not throw here; its failure comes out of the wait
    // below.
    session = CrossAppConnection::toEndpoint(*endpoint.endpoint());
    std::string handleMethod = std::string(linkbroker::kHandleRequestMethod);
    platform::XPCArray handleArguments{crossAppJSONData(requestText)};
    const platform::XPCObject data =
        co_await waitForPeer(session, std::move(handleMethod), std::move(handleArguments), CrossAppReplyRule::data,
                             crossappcontroller::kControllerSessionResponseEmpty);
    reply = crossappcontroller::controllerParsedReply(data);
  } catch (...) {
    failure = std::current_exception();
  }
  // The session is still null when resolving failed, while the broker connection exists on every
  // path that gets here.
  if (session) session->invalidate(std::string(kCrossAppInvalidatedReason));
  broker->invalidate(std::string(kCrossAppInvalidatedReason));
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

}  // namespace tovel
