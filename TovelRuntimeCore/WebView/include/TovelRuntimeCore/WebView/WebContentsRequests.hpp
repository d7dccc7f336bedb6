#pragma once
// What a web view controller says to the backend about its web view:
//
// - decision requests, each awaiting the backend's answer on the shared
//   backend connection (30 seconds at most, on the process's clock). A
//   request that fails in any way (no backend, no answer in time, an error
//   answer, no result, a malformed decision) is logged once and ends in the
//   request's fixed local outcome, never in an error:
//
//     WebContentsNavigationPolicyDecision decision =
//         co_await WebContentsRequests::navigationPolicy(params);
//
// - events and the window-open notification, which wait for no answer.
//   `WebContentsEvents` sends one and finishes once the connection has it;
//   `WebContentsEventQueue` (one per controller) sends them from a task the
//   caller does not await, in the order they were handed to it.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRecords.hpp"

namespace tovel {

/// Metadata of a failed request's log line, key and value, in order
/// ("url", "webViewId").
using WebContentsRequestLogMetadata = std::vector<std::pair<std::string, std::string>>;

class WebContentsRequests {
 public:
  WebContentsRequests() = delete;

  /// "webContents:navigation-policy"; on failure the navigation goes ahead
  /// and no start event counts ({cancel: false}).
  static platform::Async<WebContentsNavigationPolicyDecision> navigationPolicy(
      WebContentsNavigationPolicyParams params);
  /// "webContents:redirect-policy"; on failure the redirect goes ahead.
  static platform::Async<WebContentsNavigationPolicyDecision> redirectPolicy(WebContentsNavigationPolicyParams params);
  /// "webContents:certificate-error-policy"; on failure no answer, so the
  /// challenge passes to its next stage.
  static platform::Async<std::optional<WebContentsCertificatePolicyDecision>> certificateErrorPolicy(
      WebContentsCertificatePolicyParams params, WebContentsRequestLogMetadata logMetadata = {});
  /// "webContents:select-client-certificate-policy"; on failure the
  /// challenge is cancelled.
  static platform::Async<WebContentsClientCertificatePolicyDecision> clientCertificatePolicy(
      WebContentsClientCertificatePolicyParams params, WebContentsRequestLogMetadata logMetadata = {});
  /// "webContents:login-policy"; on failure the challenge is cancelled.
  static platform::Async<WebContentsLoginPolicyDecision> loginPolicy(WebContentsLoginPolicyParams params,
                                                                     WebContentsRequestLogMetadata logMetadata = {});
  /// "webContents:content-bounds-updated-policy"; on failure the bounds are
  /// applied ({cancel: false}).
  static platform::Async<WebContentsContentBoundsPolicyDecision> contentBoundsPolicy(
      WebContentsContentBoundsPolicyParams params);
  /// "tovel:session:permissionCheck"; on failure no decision.
  static platform::Async<std::optional<SessionPermissionDecision>> sessionPermissionCheck(
      SessionPermissionCheckParams params);
  /// "tovel:session:permissionRequest"; on failure no decision.
  static platform::Async<std::optional<SessionPermissionDecision>> sessionPermissionRequest(
      SessionPermissionRequestParams params);
};

/// The senders of events and of the window-open notification: each hands
/// one message to the backend connection (which drops it, with its own
/// warning, when no backend is connected) and waits for no answer.
class WebContentsEvents {
 public:
  WebContentsEvents() = delete;

  /// "webContents:event:" followed by `name`.
  static platform::Async<void> sendWebContentsEvent(std::string name, WebContentsEventParams params);
  /// "window:event:" followed by `name`, with the window identifier.
  static platform::Async<void> sendWindowEvent(std::string name, std::string windowId);
  /// "did-start-navigation" with `start`, then "did-navigate-in-page" with
  /// `inPage`.
  static platform::Async<void> sendInPageNavigationEvents(WebContentsEventParams start,
                                                         WebContentsEventParams inPage);
  /// "notify:webContents:window-open".
  static platform::Async<void> sendWindowOpenNotification(WindowOpenRequestParams params);
};

/// The events of one web view controller: each call encodes its record at
/// once and returns; one task at a time hands the queued messages to the
/// backend connection, oldest first, so they reach it in the order made.
/// Messages still queued when the queue is released are sent all the same.
/// Usable from any thread.
class WebContentsEventQueue {
 public:
  WebContentsEventQueue();

  void sendWebContentsEvent(const std::string& name, const WebContentsEventParams& params);
  void sendWindowEvent(const std::string& name, const std::string& windowId);
  void sendInPageNavigationEvents(const WebContentsEventParams& start, const WebContentsEventParams& inPage);
  void sendWindowOpenNotification(const WindowOpenRequestParams& params);

 private:
  struct Message {
    std::string method;
    std::optional<std::string> params;
  };
  struct State {
    std::mutex mutex;
    std::deque<Message> waiting;
    bool sending = false;
  };

  void enqueue(Message message);
  static platform::Async<void> sendWaiting(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace tovel
