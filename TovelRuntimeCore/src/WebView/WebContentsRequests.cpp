/*
 * Carries questions and notices about web contents to the backend over TovelIPC. A policy or
 * permission question goes through askBackend, which logs a failure and yields an empty optional;
 * the calling method then returns that as it is or substitutes a decision of its own. Notices can
 * be awaited one by one through WebContentsEvents, or handed to a WebContentsEventQueue, which
 * returns at once. The queue keeps its messages in a State shared with one detached sending task,
 * so they go out in the order they were queued.
 */
#include "TovelRuntimeCore/WebView/WebContentsRequests.hpp"

#include <exception>
#include <string_view>
#include <type_traits>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewNavigation.hpp"

namespace tovel {

namespace webcontentsrequests {

/// The warning of a failed policy request ("Failed to resolve webContents
/// navigation policy"), with the failure attached, never submitted.
/// How a failed request is logged: the policy requests warn "Failed to
/// resolve webContents <kind> policy"; the permission requests note at debug
/// level that the backend's handler was unavailable. The failure is attached
/// and never submitted.
enum class FailureLevel { warning, debug };

/// The "url" and "webViewId" a navigation request's failure is logged with.
struct NavigationFailureMetadata {
  std::string url;
  // Filled from the windowId of the request's params, so the log shows the window's id under this
  // name.
  std::string webViewId;
};

// Must be called from within a catch block, because the attached failure is taken from the
// exception being handled at that moment. At warning level `text` is only the middle of the
// sentence, so "redirect" gives "Failed to resolve webContents redirect policy"; at debug level it
// is the whole message.
void logFailure(FailureLevel level, std::string_view text,
                const std::optional<NavigationFailureMetadata>& navigation = std::nullopt) {
  // Holds `navigation` by reference, so it must run before the logging call returns. Without
  // navigation metadata the event is left unchanged.
  auto addMetadata = [&navigation](pelmora::Log::MessageEvent& event) {
    if (navigation) addNavigationLogMetadata(navigation->url, navigation->webViewId, event.metadata);
  };
  pelmora::logger::Options options{.underlying = pelmora::AnyError::current(),
                                   .submit = pelmora::Log::Submission(false),
                                   .event = addMetadata};
  if (level == FailureLevel::warning) {
    pelmora::logger::warning(pelmora::Log::Domains::app, {"Failed to resolve webContents ", text, " policy"},
                             std::move(options));
  } else {
    pelmora::logger::debug(pelmora::Log::Domains::app, pelmora::Log::Message(text), std::move(options));
  }
}

/// The decision the backend gives for `params`, or none once the failure is
/// logged.
template <class Decision, class Params>
platform::Async<std::optional<Decision>> askBackend(std::string_view method, Params params, FailureLevel level,
                                                    std::string_view failureText) {
  // Stays empty unless the backend answers, and that emptiness is the only sign of failure the
  // callers get. `method` and `failureText` are views kept across the suspension, so callers must
  // pass text that outlives the request, such as constants and literals.
  std::optional<Decision> decision;
  std::optional<NavigationFailureMetadata> navigation;
  // The url and window id are copied out before `params` is moved into the request; read in the
  // catch block, they would come from a moved-from object. Only navigation and redirect requests
  // use this params type, so the others log without metadata.
  if constexpr (std::is_same_v<Params, WebContentsNavigationPolicyParams>) {
    navigation.emplace(NavigationFailureMetadata{params.url, params.windowId});
  }
  // Only exceptions derived from std::exception are turned into an empty result; anything else
  // thrown passes on to the awaiting caller.
  try {
    std::optional<Params> sent(std::move(params));
    decision = co_await TovelIPC::sendRequest<Decision>(std::string(method), std::move(sent));
  } catch (const std::exception&) {
    logFailure(level, failureText, navigation);
    decision.reset();
  }
  co_return decision;
}

}  // namespace webcontentsrequests

// When the request fails, the caller receives a default-constructed decision, so the field
// defaults of WebContentsNavigationPolicyDecision settle what happens to the navigation. Changing
// those defaults changes the behaviour during a backend failure.
platform::Async<WebContentsNavigationPolicyDecision> WebContentsRequests::navigationPolicy(
    WebContentsNavigationPolicyParams params) {
  auto decision = co_await webcontentsrequests::askBackend<WebContentsNavigationPolicyDecision>(
      webContentsNavigationPolicyMethod, std::move(params), webcontentsrequests::FailureLevel::warning, "navigation");
  co_return decision.value_or(WebContentsNavigationPolicyDecision{});
}

// Shares its params, decision type and fallback with navigationPolicy; only the backend method and
// the word in the warning differ.
platform::Async<WebContentsNavigationPolicyDecision> WebContentsRequests::redirectPolicy(
    WebContentsNavigationPolicyParams params) {
  auto decision = co_await webcontentsrequests::askBackend<WebContentsNavigationPolicyDecision>(
      webContentsRedirectPolicyMethod, std::move(params), webcontentsrequests::FailureLevel::warning, "redirect");
  co_return decision.value_or(WebContentsNavigationPolicyDecision{});
}

// Hands the empty optional on instead of choosing a fallback, so the caller must decide what a
// certificate error means when there is no answer.
platform::Async<std::optional<WebContentsCertificatePolicyDecision>> WebContentsRequests::certificateErrorPolicy(
    WebContentsCertificatePolicyParams params) {
  co_return co_await webcontentsrequests::askBackend<WebContentsCertificatePolicyDecision>(
      webContentsCertificateErrorPolicyMethod, std::move(params),
      webcontentsrequests::FailureLevel::warning, "certificate");
}

// Falls back to an explicit cancel: if the backend can't be asked, no client certificate is chosen
// on its behalf.
platform::Async<WebContentsClientCertificatePolicyDecision> WebContentsRequests::clientCertificatePolicy(
    WebContentsClientCertificatePolicyParams params) {
  auto decision = co_await webcontentsrequests::askBackend<WebContentsClientCertificatePolicyDecision>(
      webContentsSelectClientCertificatePolicyMethod, std::move(params),
      webcontentsrequests::FailureLevel::warning, "client certificate");
  if (decision) co_return std::move(*decision);
  WebContentsClientCertificatePolicyDecision cancelled;
  cancelled.cancel = true;
  co_return cancelled;
}

// Follows the same pattern as clientCertificatePolicy: a failed request becomes a decision with
// `cancel` set, not a default-constructed one.
platform::Async<WebContentsLoginPolicyDecision> WebContentsRequests::loginPolicy(WebContentsLoginPolicyParams params) {
  auto decision = co_await webcontentsrequests::askBackend<WebContentsLoginPolicyDecision>(
      webContentsLoginPolicyMethod, std::move(params), webcontentsrequests::FailureLevel::warning, "login");
  if (decision) co_return std::move(*decision);
  WebContentsLoginPolicyDecision cancelled;
  cancelled.cancel = true;
  co_return cancelled;
}

// A failure gives the default-constructed decision, as for navigationPolicy.
platform::Async<WebContentsContentBoundsPolicyDecision> WebContentsRequests::contentBoundsPolicy(
    WebContentsContentBoundsPolicyParams params) {
  auto decision = co_await webcontentsrequests::askBackend<WebContentsContentBoundsPolicyDecision>(
      webContentsContentBoundsUpdatedPolicyMethod, std::move(params),
      webcontentsrequests::FailureLevel::warning, "content bounds");
  co_return decision.value_or(WebContentsContentBoundsPolicyDecision{});
}

// An empty result means that the request failed, which differs from a decision that refuses. It is
// logged at debug level only, and the text passed here is the full message.
platform::Async<std::optional<SessionPermissionDecision>> WebContentsRequests::sessionPermissionCheck(
    SessionPermissionCheckParams params) {
  co_return co_await webcontentsrequests::askBackend<SessionPermissionDecision>(
      sessionPermissionCheckMethod, std::move(params),
      webcontentsrequests::FailureLevel::debug, "Session permission check handler was unavailable");
}

platform::Async<std::optional<SessionPermissionDecision>> WebContentsRequests::sessionPermissionRequest(
    SessionPermissionRequestParams params) {
  co_return co_await webcontentsrequests::askBackend<SessionPermissionDecision>(
      sessionPermissionRequestMethod, std::move(params),
      webcontentsrequests::FailureLevel::debug, "Session permission request handler was unavailable");
}

// Events.

platform::Async<void> WebContentsEvents::sendWebContentsEvent(std::string name, WebContentsEventParams params) {
  // The coroutine takes its arguments by value, so they live in its frame across the suspension.
  // Nothing is caught here: a failing send reaches whoever awaits it, unlike in askBackend.
  std::optional<WebContentsEventParams> sent(std::move(params));
  co_await TovelIPC::sendEvent(std::string(webContentsEventMethodPrefix) + name, std::move(sent));
}

platform::Async<void> WebContentsEvents::sendWindowEvent(std::string name, std::string windowId) {
  std::optional<WindowEventParams> sent(WindowEventParams{std::move(windowId)});
  co_await TovelIPC::sendEvent(std::string(windowEventMethodPrefix) + name, std::move(sent));
}

// The second event is sent only after the first send has completed, so the backend is told of the
// start before the in-page step. If the first send throws, the second is not attempted.
platform::Async<void> WebContentsEvents::sendInPageNavigationEvents(WebContentsEventParams start,
                                                                   WebContentsEventParams inPage) {
  co_await sendWebContentsEvent("did-start-navigation", std::move(start));
  co_await sendWebContentsEvent("did-navigate-in-page", std::move(inPage));
}

platform::Async<void> WebContentsEvents::sendWindowOpenNotification(WindowOpenRequestParams params) {
  std::optional<WindowOpenRequestParams> sent(std::move(params));
  co_await TovelIPC::sendEvent(std::string(windowOpenNotificationMethod), std::move(sent));
}

// The queue of one controller.

WebContentsEventQueue::WebContentsEventQueue() : state_(std::make_shared<State>()) {}

// The params are encoded during the call, so the message holds its own data and later changes to
// `params` don't affect what is sent.
void WebContentsEventQueue::sendWebContentsEvent(const std::string& name, const WebContentsEventParams& params) {
  enqueue(Message{std::string(webContentsEventMethodPrefix) + name, TovelIPC::encodeParams(std::optional(params))});
}

void WebContentsEventQueue::sendWindowEvent(const std::string& name, const std::string& windowId) {
  enqueue(Message{std::string(windowEventMethodPrefix) + name,
                  TovelIPC::encodeParams(std::optional(WindowEventParams{windowId}))});
}

// The two messages are enqueued separately, so they keep their order, but a message from another
// thread can land between them.
void WebContentsEventQueue::sendInPageNavigationEvents(const WebContentsEventParams& start,
                                                       const WebContentsEventParams& inPage) {
  sendWebContentsEvent("did-start-navigation", start);
  sendWebContentsEvent("did-navigate-in-page", inPage);
}

void WebContentsEventQueue::sendWindowOpenNotification(const WindowOpenRequestParams& params) {
  enqueue(Message{std::string(windowOpenNotificationMethod), TovelIPC::encodeParams(std::optional(params))});
}

// Adds the message and starts a sending task only if none is running. For example, A finds
// `sending` false and starts the task; B, queued while A is being sent, is only appended, and the
// same task picks it up. A second task running at the same time could overtake the first and break
// the order.
void WebContentsEventQueue::enqueue(Message message) {
  bool startSending = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(message));
    // The flag is set under the same lock as the push, so of two threads enqueuing at once just
    // one starts the task. The launch itself waits until the lock is released.
    if (!state_->sending) {
      state_->sending = true;
      startSending = true;
    }
  }
  if (!startSending) return;
  // The task captures the shared state and not the queue, so messages still waiting can be sent
  // after the queue object is gone.
  auto state = state_;
  platform::Task<void>::detached([state] { return sendWaiting(state); },
                                 platform::TaskOptions().withName("web contents events"));
}

platform::Async<void> WebContentsEventQueue::sendWaiting(std::shared_ptr<State> state) {
  for (;;) {
    std::optional<Message> next;
    {
      std::lock_guard lock(state->mutex);
      // Checking for an empty queue and clearing `sending` happen under one lock. If they were
      // split, a message added in between would see `sending` still true, start no task, and stay
      // unsent until a later enqueue.
      if (state->waiting.empty()) {
        state->sending = false;
        break;
      }
      // The message is moved out while locked, but the send happens after the lock is released.
      // Holding the mutex across co_await would block enqueue for the whole send and might unlock
      // it on a different thread.
      next.emplace(std::move(state->waiting.front()));
      state->waiting.pop_front();
    }
    co_await TovelIPC::nodeStdio()->sendEventData(std::move(next->method), std::move(next->params));
  }
}

}  // namespace tovel
