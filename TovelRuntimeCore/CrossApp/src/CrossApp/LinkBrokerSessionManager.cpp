/*
 * Registers this app's session endpoint with the link broker and sends requests to the session's
 * controller. A start makes a new listener and connection, waits for the broker's reply, and only
 * then becomes the current registration; a later start or a stop during that wait voids it. State
 * is used after a hop to the main actor, so calls interleave only where they wait. A controller
 * request needs a session token in the stored metadata, has the broker resolve it to an endpoint,
 * and then talks to that endpoint directly.
 */
#include <exception>
#include <memory>
#include <utility>

#include "CrossApp/CrossAppSessionState.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppEndpoints.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppSessions.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {
namespace linkbrokersessions {

constexpr std::string_view kBrokerSessionInvalidated = "Link broker connection invalidated";
constexpr std::string_view kBrokerSessionInterrupted = "Link broker connection interrupted";
constexpr const char* kBrokerSessionSelfTokenEmpty = "Cross-app self session token was empty";
constexpr const char* kBrokerSessionNoSession = "No active cross-app session is registered";
constexpr const char* kBrokerSessionNoToken = "No active cross-app session token is available";
constexpr const char* kBrokerSessionRequestNotJSON = "Cross-app controller request is not valid JSON";
constexpr const char* kBrokerSessionControllerEndpointEmpty = "Cross-app controller endpoint was empty";
constexpr const char* kBrokerSessionControllerResponseEmpty = "Cross-app controller response was empty";

/// The metadata as registered: sanitised, with this app's own identifier.
boost::json::object brokerSessionRegisteredMetadata(const boost::json::object& metadata) {
  // A result that is missing or is not an object turns into an empty object instead of an error.
  const auto sanitized = sanitizedJSONValue(boost::json::value(metadata));
  boost::json::object dictionary =
      sanitized && sanitized->is_object() ? sanitized->get_object() : boost::json::object();
  const auto bundle = platform::Bundle::main();
  // Set after sanitising, so an identifier supplied by the caller is overwritten by the app's own.
  dictionary[linkbroker::kBundleIdentifierKey] =
      bundle ? bundle->bundleIdentifier().value_or(std::string()) : std::string();
  return dictionary;
}

}  // namespace linkbrokersessions

using namespace linkbrokersessions;

// `current` is the registration in force and `pendingStart` the one still waiting for the broker.
// Only finish() moves a registration from the second to the first.
struct LinkBrokerSessionManager::State {
  std::shared_ptr<LinkBrokerExportedObject> exportedObject = std::make_shared<LinkBrokerExportedObject>();
  CrossAppRegistration current;
  boost::json::object sessionMetadata;
  std::shared_ptr<CrossAppPendingStart> pendingStart;

  // Writes this manager's metadata and the local session manager's copy together, so that the two
  // stay alike.
  void setMetadata(boost::json::object metadata) {
    sessionMetadata = metadata;
    CrossAppLocalSessionManager::shared().sessionMetadata = std::move(metadata);
  }

  /// Steps shared by both starts: void a waiting start, end the current
  /// endpoint (the connection stays referred to), and make a new one.
  std::shared_ptr<CrossAppPendingStart> begin() {
    // The voided start is still suspended in its own call. It learns of this from the flag when
    // its wait ends and it reaches finish().
    if (pendingStart) pendingStart->voidStart();
    if (current.brokerConnection) current.brokerConnection->invalidate(std::string(kCrossAppInvalidatedReason));
    if (current.listener) current.listener->cancel();
    current.listener.reset();
    current.listenerDelegate.reset();
    auto attempt = std::make_shared<CrossAppPendingStart>();
    attempt->registration = CrossAppRegistration::make(exportedObject, CrossAppPeerValidationPolicy::trustedMainApp,
                                                       {kBrokerSessionInvalidated, kBrokerSessionInterrupted});
    // Stored before the caller waits, so that a start or stop arriving meanwhile can find this
    // attempt and void it.
    pendingStart = attempt;
    return attempt;
  }

  /// After the wait: whether the attempt may be kept. A failed or voided
  /// attempt is ended.
  void finish(const std::shared_ptr<CrossAppPendingStart>& attempt, const std::exception_ptr& failure) {
    // A later start may have put its own attempt here during the wait, and that one must stay.
    if (pendingStart == attempt) pendingStart.reset();
    // Tested before the flag, so a voided start whose wait failed reports that failure.
    if (failure) {
      attempt->registration.invalidate();
      std::rethrow_exception(failure);
    }
    // Nothing is left to end here, as voidStart() has already invalidated the registration.
    if (attempt->voided) failVoidedStart();
    current = attempt->registration;
  }
};

LinkBrokerSessionManager::LinkBrokerSessionManager() : state_(*new State()) {}

// Created on first use and never destroyed, so the reference stays valid until the process ends.
LinkBrokerSessionManager& LinkBrokerSessionManager::shared() {
  static auto* manager = new LinkBrokerSessionManager();
  return *manager;
}

const boost::json::object& LinkBrokerSessionManager::sessionMetadata() const { return state_.sessionMetadata; }
bool LinkBrokerSessionManager::hasBrokerConnection() const { return state_.current.brokerConnection != nullptr; }
bool LinkBrokerSessionManager::hasListener() const { return state_.current.listener != nullptr; }

platform::Async<void> LinkBrokerSessionManager::startSession(boost::json::object metadata) {
  co_await platform::MainActor::hop();
  State& state = state_;
  boost::json::object dictionary = brokerSessionRegisteredMetadata(metadata);
  state.setMetadata(dictionary);
  // Held here as well, because state.pendingStart may be replaced or cleared during the wait.
  const std::shared_ptr<CrossAppPendingStart> attempt = state.begin();
  std::exception_ptr failure;
  try {
    // Inside the try, so that a failure to write the JSON also reaches finish(), which clears the
    // slot and ends the new listener and connection.
    const std::string text = crossAppJSONText(dictionary);
    std::string callMethod = std::string(linkbroker::kRegisterSessionMethod);
    platform::XPCArray callArguments{crossAppJSONData(text), attempt->registration.listener->endpoint()};
    (void)co_await waitForPeer(attempt->registration.brokerConnection, std::move(callMethod), std::move(callArguments),
                               CrossAppReplyRule::anything, std::string());
  } catch (...) {
    failure = std::current_exception();
  }
  state.finish(attempt, failure);
}

platform::Async<std::string> LinkBrokerSessionManager::startSelfSession(boost::json::object metadata) {
  co_await platform::MainActor::hop();
  State& state = state_;
  boost::json::object dictionary = brokerSessionRegisteredMetadata(metadata);
  const std::shared_ptr<CrossAppPendingStart> attempt = state.begin();
  std::exception_ptr failure;
  std::string token;
  try {
    const std::string text = crossAppJSONText(dictionary);
    std::string callMethod = std::string(linkbroker::kRegisterSelfSessionMethod);
    platform::XPCArray callArguments{crossAppJSONData(text), attempt->registration.listener->endpoint()};
    const platform::XPCObject reply =
        co_await waitForPeer(attempt->registration.brokerConnection, std::move(callMethod), std::move(callArguments),
                             CrossAppReplyRule::nonEmptyString, kBrokerSessionSelfTokenEmpty);
    // Dereferenced without a check, relying on the nonEmptyString rule to turn away other replies.
    token = *reply.string();
  } catch (...) {
    failure = std::current_exception();
  }
  // Throws for a failed or voided start, so the token below is stored only for a session that was
  // kept.
  state.finish(attempt, failure);
  // sendControllerRequest() looks the token up under this key.
  dictionary[linkbroker::kSessionTokenKey] = token;
  state.setMetadata(std::move(dictionary));
  co_return token;
}

platform::Async<void> LinkBrokerSessionManager::stopSession() {
  co_await platform::MainActor::hop();
  State& state = state_;
  // Does not wait for the pending start: its own call ends with an error once its wait is over.
  if (state.pendingStart) {
    state.pendingStart->voidStart();
    state.pendingStart.reset();
  }
  state.current.invalidate();
  // Drops the connection too, so sendControllerRequest() reports that no session is registered
  // instead of using an ended connection.
  state.current = CrossAppRegistration();
  state.setMetadata(boost::json::object());
}

platform::Async<boost::json::value> LinkBrokerSessionManager::sendControllerRequest(boost::json::object request) {
  co_await platform::MainActor::hop();
  // A copy of the pointer keeps the connection object alive if a stop or a new start replaces the
  // current registration during the waits below.
  const std::shared_ptr<CrossAppConnection> broker = state_.current.brokerConnection;
  if (!broker) throw NativeMethodError::executionFailed(kBrokerSessionNoSession);
  const boost::json::value* token = state_.sessionMetadata.if_contains(linkbroker::kSessionTokenKey);
  if (!token || !token->is_string() || token->get_string().empty())
    throw NativeMethodError::executionFailed(kBrokerSessionNoToken);
  // Written before the broker is asked, so a request that is not valid JSON fails without a call
  // being made.
  const std::string requestText = crossAppJSONText(request, kBrokerSessionRequestNotJSON);
  boost::json::object selector;
  // `token` points into the stored metadata, which another call may replace during a wait, so it
  // is copied before the first one.
  selector[linkbroker::kSessionTokenKey] = *token;
  const std::string selectorText = crossAppJSONText(selector);

  std::string resolveMethod = std::string(linkbroker::kResolveControllerMethod);
  platform::XPCArray resolveArguments{crossAppJSONData(selectorText)};
  const platform::XPCObject endpoint =
      co_await waitForPeer(broker, std::move(resolveMethod), std::move(resolveArguments), CrossAppReplyRule::endpoint,
                           kBrokerSessionControllerEndpointEmpty);

  // This connection serves a single request and is ended below, whether or not the request
  // succeeds.
  const std::shared_ptr<CrossAppConnection> controller = CrossAppConnection::toEndpoint(*endpoint.endpoint());
  std::exception_ptr failure;
  boost::json::value reply;
  try {
    std::string handleMethod = std::string(linkbroker::kHandleRequestMethod);
    platform::XPCArray handleArguments{crossAppJSONData(requestText)};
    const platform::XPCObject data =
        co_await waitForPeer(controller, std::move(handleMethod), std::move(handleArguments), CrossAppReplyRule::data,
                             kBrokerSessionControllerResponseEmpty);
    const platform::XPCData& bytes = *data.data();
    // Parsed inside the try, so a reply that is not JSON also ends the connection before the error
    // goes on to the caller.
    reply = platform::JSONSerialization::jsonObject(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (...) {
    failure = std::current_exception();
  }
  controller->invalidate(std::string(kCrossAppInvalidatedReason));
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

}  // namespace tovel
