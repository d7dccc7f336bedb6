/*
 * Asks the backend for policy and permission decisions about web contents and sends it events.
 * Each request goes through one helper that turns a std::exception into a log entry and an empty
 * result; the caller then either passes the emptiness on or puts a fallback decision in its place.
 * Events go out in two ways: directly, where the caller awaits each send, or through a queue that
 * encodes the event at once, returns, and leaves the sending to a detached task. Each queue runs
 * at most one such task at a time, which keeps its events in order, and a shared counter tracks
 * the queues that are sending.
 */
#include "TovelRuntimeCore/WebView/WebContentsRequests.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebContentsEventsInFlight.hpp"

namespace tovel {

namespace webcontentsrequests {

/// The warning of a failed policy request ("Failed to resolve webContents
/// navigation policy"), with the failure attached, never submitted.
/// How a failed request is logged: the policy requests warn "Failed to
/// resolve webContents <kind> policy"; the permission requests note at debug
/// level that the backend's handler was unavailable. The failure is attached
/// and never submitted.
enum class FailureLevel { warning, debug };

// Call this from inside a catch block, because the attached failure is the one currently being
// handled. The level also decides how the text is used: a warning sets it into a sentence, so it
// is just a kind such as "login", while the debug branch logs it whole.
void logFailure(FailureLevel level, std::string_view text, const WebContentsRequestLogMetadata& metadata) {
  // (The event editor refers to its closure: it lives only as long as the
  // call that takes it.)
  auto addMetadata = [&metadata](pelmora::Log::MessageEvent& event) {
    for (const auto& [key, value] : metadata) event.metadata[key] = value;
  };
  if (level == FailureLevel::warning) {
    pelmora::logger::warning(pelmora::Log::Domains::app, {"Failed to resolve webContents ", text, " policy"},
                             {.underlying = pelmora::AnyError::current(),
                              .submit = pelmora::Log::Submission(false),
                              .event = addMetadata});
  } else {
    pelmora::logger::debug(pelmora::Log::Domains::app, pelmora::Log::Message(text),
                           {.underlying = pelmora::AnyError::current(),
                            .submit = pelmora::Log::Submission(false),
                            .event = addMetadata});
  }
}

/// The decision the backend gives for `params`, or none once the failure is
/// logged.
template <class Decision, class Params>
platform::Async<std::optional<Decision>> askBackend(std::string_view method, Params params, FailureLevel level,
                                                    std::string_view failureText,
                                                    WebContentsRequestLogMetadata metadata = {}) {
  // The coroutine keeps its string views across the wait, so what they point to must outlive the
  // request. Callers pass literals as the failure text, and the metadata is taken by value so that
  // it is still there if the request fails.
  std::optional<Decision> decision;
  try {
    std::optional<Params> sent(std::move(params));
    decision = co_await TovelIPC::sendRequest<Decision>(std::string(method), std::move(sent));
  } catch (const std::exception&) {
    // The exception stops here, and the caller learns of it only through the empty result.
    // Anything not derived from std::exception is not caught and leaves the coroutine.
    logFailure(level, failureText, metadata);
    decision.reset();
  }
  co_return decision;
}

/// The queues whose sending task has started and not yet ended.
std::atomic<std::size_t> queuesSending{0};

}  // namespace webcontentsrequests

// Counts queues and not messages: one queue with ten events waiting adds one. The value is a
// snapshot that other threads may change right after the load.
std::size_t webContentsEventQueuesSending() noexcept { return webcontentsrequests::queuesSending.load(); }

platform::Async<WebContentsNavigationPolicyDecision> WebContentsRequests::navigationPolicy(
    WebContentsNavigationPolicyParams params) {
  // The warning names the page and the web view, as navigation lines do.
  WebContentsRequestLogMetadata metadata{{"url", params.url}, {"webViewId", params.windowId}};
  // The metadata had to be filled before this call, since the parameters it reads from are moved
  // away here.
  auto decision = co_await webcontentsrequests::askBackend<WebContentsNavigationPolicyDecision>(
      webContentsNavigationPolicyMethod, std::move(params), webcontentsrequests::FailureLevel::warning, "navigation",
      std::move(metadata));
  // Without an answer the page gets a default-constructed decision, so the defaults of that type
  // determine what a failed request leads to.
  co_return decision.value_or(WebContentsNavigationPolicyDecision{});
}

platform::Async<WebContentsNavigationPolicyDecision> WebContentsRequests::redirectPolicy(
    WebContentsNavigationPolicyParams params) {
  // The warning names the page and the web view, as navigation lines do.
  WebContentsRequestLogMetadata metadata{{"url", params.url}, {"webViewId", params.windowId}};
  auto decision = co_await webcontentsrequests::askBackend<WebContentsNavigationPolicyDecision>(
      webContentsRedirectPolicyMethod, std::move(params), webcontentsrequests::FailureLevel::warning, "redirect",
      std::move(metadata));
  co_return decision.value_or(WebContentsNavigationPolicyDecision{});
}

// An empty result means that the request failed and was logged. No fallback is chosen here, so the
// caller has to decide what happens to the certificate then.
platform::Async<std::optional<WebContentsCertificatePolicyDecision>> WebContentsRequests::certificateErrorPolicy(
    WebContentsCertificatePolicyParams params, WebContentsRequestLogMetadata logMetadata) {
  co_return co_await webcontentsrequests::askBackend<WebContentsCertificatePolicyDecision>(
      webContentsCertificateErrorPolicyMethod, std::move(params),
      webcontentsrequests::FailureLevel::warning, "certificate", std::move(logMetadata));
}

platform::Async<WebContentsClientCertificatePolicyDecision> WebContentsRequests::clientCertificatePolicy(
    WebContentsClientCertificatePolicyParams params, WebContentsRequestLogMetadata logMetadata) {
  auto decision = co_await webcontentsrequests::askBackend<WebContentsClientCertificatePolicyDecision>(
      webContentsSelectClientCertificatePolicyMethod, std::move(params),
      webcontentsrequests::FailureLevel::warning, "client certificate", std::move(logMetadata));
  if (decision) co_return std::move(*decision);
  // A failed request ends as a cancelled selection. An answer from the backend has already been
  // returned unchanged above, whatever its own cancel field says.
  WebContentsClientCertificatePolicyDecision cancelled;
  cancelled.cancel = true;
  co_return cancelled;
}

platform::Async<WebContentsLoginPolicyDecision> WebContentsRequests::loginPolicy(
    WebContentsLoginPolicyParams params, WebContentsRequestLogMetadata logMetadata) {
  auto decision = co_await webcontentsrequests::askBackend<WebContentsLoginPolicyDecision>(
      webContentsLoginPolicyMethod, std::move(params), webcontentsrequests::FailureLevel::warning, "login",
      std::move(logMetadata));
  if (decision) co_return std::move(*decision);
  // As with client certificates, no answer counts as a cancellation, so the caller always receives
  // a decision and needs no empty case.
  WebContentsLoginPolicyDecision cancelled;
  cancelled.cancel = true;
  co_return cancelled;
}

platform::Async<WebContentsContentBoundsPolicyDecision> WebContentsRequests::contentBoundsPolicy(
    WebContentsContentBoundsPolicyParams params) {
  // The warning names the web view and the rectangle it asked for.
  WebContentsRequestLogMetadata metadata{{"webViewId", params.windowId},
                                                {"x", std::to_string(params.x)},
                                                {"y", std::to_string(params.y)},
                                                {"width", std::to_string(params.width)},
                                                {"height", std::to_string(params.height)}};
  auto decision = co_await webcontentsrequests::askBackend<WebContentsContentBoundsPolicyDecision>(
      webContentsContentBoundsUpdatedPolicyMethod, std::move(params),
      webcontentsrequests::FailureLevel::warning, "content bounds", std::move(metadata));
  co_return decision.value_or(WebContentsContentBoundsPolicyDecision{});
}

// Unlike the navigation policies, this hands the empty result on, so the caller can tell an
// unanswered check from a decision.
platform::Async<std::optional<SessionPermissionDecision>> WebContentsRequests::sessionPermissionCheck(
    SessionPermissionCheckParams params) {
  WebContentsRequestLogMetadata metadata{{"webViewId", params.windowId}, {"permission", params.permission}};
  co_return co_await webcontentsrequests::askBackend<SessionPermissionDecision>(
      sessionPermissionCheckMethod, std::move(params), webcontentsrequests::FailureLevel::debug,
      "Session permission check handler was unavailable", std::move(metadata));
}

platform::Async<std::optional<SessionPermissionDecision>> WebContentsRequests::sessionPermissionRequest(
    SessionPermissionRequestParams params) {
  WebContentsRequestLogMetadata metadata{{"webViewId", params.windowId}, {"permission", params.permission}};
  co_return co_await webcontentsrequests::askBackend<SessionPermissionDecision>(
      sessionPermissionRequestMethod, std::move(params), webcontentsrequests::FailureLevel::debug,
      "Session permission request handler was unavailable", std::move(metadata));
}

// Events.

platform::Async<void> WebContentsEvents::sendWebContentsEvent(std::string name, WebContentsEventParams params) {
  std::optional<WebContentsEventParams> sent(std::move(params));
  co_await TovelIPC::sendEvent(std::string(webContentsEventMethodPrefix) + name, std::move(sent));
}

platform::Async<void> WebContentsEvents::sendWindowEvent(std::string name, std::string windowId) {
  std::optional<WindowEventParams> sent(WindowEventParams{std::move(windowId)});
  co_await TovelIPC::sendEvent(std::string(windowEventMethodPrefix) + name, std::move(sent));
}

// The second event is sent only once the first send has completed, so the start precedes the
// in-page navigation. If the first send throws, the second is not attempted.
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

// The parameters are encoded during this call, so later changes to the caller's object do not
// reach the event. It also lets events with different parameter types share one queue of messages.
void WebContentsEventQueue::sendWebContentsEvent(const std::string& name, const WebContentsEventParams& params) {
  enqueue(Message{std::string(webContentsEventMethodPrefix) + name, TovelIPC::encodeParams(std::optional(params))});
}

void WebContentsEventQueue::sendWindowEvent(const std::string& name, const std::string& windowId) {
  enqueue(Message{std::string(windowEventMethodPrefix) + name,
                  TovelIPC::encodeParams(std::optional(WindowEventParams{windowId}))});
}

// Both go through the queue separately, so the start stays ahead of the in-page event, though
// another thread's event may land between them.
void WebContentsEventQueue::sendInPageNavigationEvents(const WebContentsEventParams& start,
                                                       const WebContentsEventParams& inPage) {
  sendWebContentsEvent("did-start-navigation", start);
  sendWebContentsEvent("did-navigate-in-page", inPage);
}

void WebContentsEventQueue::sendWindowOpenNotification(const WindowOpenRequestParams& params) {
  enqueue(Message{std::string(windowOpenNotificationMethod), TovelIPC::encodeParams(std::optional(params))});
}

// Adds the message and starts a sending task only if none is running. With three quick calls, the
// first may start the task and the other two merely append; a call made after that task has
// drained the queue starts a new one.
void WebContentsEventQueue::enqueue(Message message) {
  bool startSending = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(message));
    // The flag is read and set under the same lock as the append. Otherwise two threads could both
    // find it clear and start two tasks, whose sends could overtake each other.
    if (!state_->sending) {
      state_->sending = true;
      startSending = true;
    }
  }
  if (!startSending) return;
  // Raised before the task starts, because the task lowers it when it ends and could otherwise do
  // so first, wrapping the unsigned count below zero.
  ++webcontentsrequests::queuesSending;
  // The task shares ownership of the state and does not refer to the queue object, so the state
  // lives as long as the task needs it.
  auto state = state_;
  // The lambda is no coroutine itself: it passes the pointer by value into the frame of
  // sendWaiting, which therefore does not depend on the lambda's capture after the first
  // suspension.
  platform::Task<void>::detached([state] { return sendWaiting(state); },
                                 platform::TaskOptions().withName("web contents events"));
}

platform::Async<void> WebContentsEventQueue::sendWaiting(std::shared_ptr<State> state) {
  for (;;) {
    std::optional<Message> next;
    {
      std::lock_guard lock(state->mutex);
      // Finding the queue empty and clearing the flag happen under one lock. A message added
      // before this is still seen here, and one added after it finds the flag clear and starts a
      // new task, so none is left waiting without a sender.
      if (state->waiting.empty()) {
        state->sending = false;
        --webcontentsrequests::queuesSending;
        break;
      }
      // The message is taken out under the lock but sent after its release, so callers can append
      // during a slow send and the mutex is not held across a suspension that may resume on
      // another thread.
      next.emplace(std::move(state->waiting.front()));
      state->waiting.pop_front();
    }
    // Awaiting each send before taking the next message is what keeps the order of the queue.
    co_await TovelIPC::nodeStdio()->sendEventData(std::move(next->method), std::move(next->params));
  }
}

}  // namespace tovel
