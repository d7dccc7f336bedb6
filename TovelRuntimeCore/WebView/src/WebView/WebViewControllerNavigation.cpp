/*
 * Answers the engine's questions about navigations and responses, and turns the steps of a
 * main-frame load into log lines, backend events and a ready or failed notification. Navigation
 * decisions run as main-actor tasks that may await the backend; counts kept by URL mark the
 * controller's own loads and the start events already sent. A starting load clears the readiness
 * state, a finished one publishes readiness or arms a timer, and a failed one may announce the
 * failure instead. Request ids stay filed under their navigation until it finishes or fails.
 */
#include <exception>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewLoadNotifications.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowHost.hpp"
#include "TovelRuntimeCore/Runtime/ColdStartMetadata.hpp"

// The controller as its web view's navigation delegate: which navigations
// and responses go ahead, and what the window and the backend learn of each
// step of a main-frame load.

namespace tovel {
namespace webviewcontrollernavigation {

/// How long a page may stay silent about its readiness after its load
/// finished before it is declared ready.
constexpr auto mainReadinessWait = std::chrono::milliseconds(1000);
// Used for every window but the main one; these wait for the visual signal instead of the main
// renderer's.
constexpr auto otherReadinessWait = std::chrono::milliseconds(120);

std::optional<std::string> urlText(const platform::WebView& webView) {
  const auto url = webView.url();
  if (!url) return std::nullopt;
  return url->absoluteString();
}

}  // namespace webviewcontrollernavigation

namespace navigation = webviewcontrollernavigation;

// ------------------------------------------------------------ decisions

void WebViewController::decidePolicyForNavigationAction(platform::WebView&, const platform::NavigationAction& action,
                                                        ActionDecisionHandler decisionHandler) {
  auto controller = weakSelf().lock();
  // The decision may wait for the backend; the engine gets its answer once,
  // from the task, and the controller stays until then.
  platform::Task<void> decide(
      [controller, action, handler = std::move(decisionHandler)]() -> platform::Async<void> {
        const platform::NavigationActionPolicy policy = co_await controller->navigationActionPolicy(action);
        handler(policy);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

// Works through the cases in order: built-in windows first, then downloads, clicked links, steps
// of a load already running, and last the navigations that may need the backend's word or a second
// request past the caches. The order matters, since each case returns before the later ones are
// looked at.
platform::Async<platform::NavigationActionPolicy> WebViewController::navigationActionPolicy(
    platform::NavigationAction action) {
  using Policy = platform::NavigationActionPolicy;
  if (!action.request.url) co_return Policy::cancel;
  const platform::URL url = *action.request.url;
  const std::string target = url.absoluteString();
  // Noted even for navigations that end up cancelled; the redirect callback falls back on it when
  // the view reports no URL.
  latestNavigationActionURL_ = target;

  if (!webViewId_.isCustom()) {
    // The built-in windows keep to the app's own pages; links leave for the
    // browser.
    if (action.navigationType == platform::NavigationType::linkActivated) {
      openInDefaultBrowser(url, action.sourceFrame);
      co_return Policy::cancel;
    }
    // Anything other than a clicked link is judged against the window's built page and development
    // server URLs, without asking the backend.
    co_return isBuiltInNavigationAllowed(url, webViewId_.builtPageURL(), webViewId_.devServerURL()) ? Policy::allow
                                                                                                       : Policy::cancel;
  }

  // An action without a target frame counts as a main-frame one, here and in
  // navigationPolicyDecision.
  const bool isMainFrame = !action.targetFrame || action.targetFrame->isMainFrame;
  // The navigation is cancelled and reported instead, with the filename noted earlier for this
  // URL, if there is one. A download aimed at a subframe is not caught here and goes on through
  // the checks below.
  if (isMainFrame && action.shouldPerformDownload) {
    auto params = navigationEventParams(target);
    params.suggestedFilename =
        consumePendingDownloadSuggestedFilename(target, pageSignalState_.pendingDownloadSuggestedFilenames);
    emitNavigationEvent("navigation-download", params);
    co_return Policy::cancel;
  }

  if (action.navigationType == platform::NavigationType::linkActivated) {
    // A clicked link never navigates the window itself: the backend only
    // says whether the browser gets it.
    const WebContentsNavigationPolicyDecision decision = co_await navigationPolicyDecision(action, url, false);
    if (!decision.cancel) openInDefaultBrowser(url, action.sourceFrame);
    co_return Policy::cancel;
  }

  // Looks for a booking made by recordProgrammaticNavigation or by the reissue below. A match
  // means the controller started this load itself, and navigationPolicyDecision then lets it pass
  // unasked.
  const bool isProgrammatic = consumeNavigationURLCount(target, pendingProgrammaticNavigationURLs_);
  // A main-frame step of this type during a running load, such as a server redirect, belongs to
  // that load and is let through. Redirects get their own question to the backend in
  // didReceiveServerRedirectForProvisionalNavigation.
  if (!isProgrammatic && isMainFrameProvisionalNavigationInProgress_ && isMainFrame &&
      action.navigationType == platform::NavigationType::other) {
    co_return Policy::allow;
  }
  const bool reissue = requiresCacheBypassReload(webPreferences_.effectiveCache(), action);
  const WebContentsNavigationPolicyDecision decision = co_await navigationPolicyDecision(action, url, isProgrammatic);
  // The backend is asked before the request is sent again, so its refusal also prevents the second
  // request.
  if (reissue) {
    if (decision.cancel) co_return Policy::cancel;
    // The same request once more past every cache; it comes back here as
    // the controller's own load.
    incrementNavigationURLCount(target, pendingProgrammaticNavigationURLs_);
    // Keeps the URL for the start event of the repeated load, as the original one is cancelled and
    // never starts.
    if (isMainFrame) pageSignalState_.pendingNavigationStartURL = target;
    platform::URLRequest request = action.request;
    request.cachePolicy = platform::URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;
    // The view is fetched only now because it may have gone away during the wait; in that case the
    // original is still cancelled and nothing replaces it.
    if (auto view = pageWebView()) view->loadRequest(request);
    co_return Policy::cancel;
  }
  if (decision.cancel) co_return Policy::cancel;
  if (isMainFrame) {
    // The backend has already emitted the start event while deciding. The count tells
    // didStartProvisionalNavigation to leave out its own, which would otherwise be a duplicate.
    if (decision.didEmitStartNavigation.value_or(false)) {
      incrementNavigationURLCount(target, pendingPolicyEmittedNavigationStartURLs_);
    }
    pageSignalState_.pendingNavigationStartURL = target;
  }
  co_return Policy::allow;
}

// Asks the backend about a navigation, or returns a default decision for those that need no
// question. Each shortcut comes before the parameters are built, so the backend hears only of
// navigations that load a new document in a custom window.
platform::Async<WebContentsNavigationPolicyDecision> WebViewController::navigationPolicyDecision(
    platform::NavigationAction action, platform::URL url, bool isProgrammatic) {
  const WebContentsNavigationPolicyDecision goAhead;
  if (!webViewId_.isCustom() || isProgrammatic) co_return goAhead;
  // A navigation the engine cannot place goes ahead as a subframe's would,
  // unasked: the backend would be told of a frame nobody knows.
  if (action.targetFrameUnknown) co_return goAhead;
  const std::string target = url.absoluteString();
  const bool isMainFrame = !action.targetFrame || action.targetFrame->isMainFrame;
  // A subframe's navigation is compared with that frame's own URL, not with the page's; the
  // comparison decides whether only the fragment changes, as from page#a to page#b.
  const std::optional<std::string> current =
      isMainFrame ? currentURL() : std::optional<std::string>(action.targetFrame->url);
  if (isFragmentOnlyNavigation(current, target)) co_return goAhead;
  // A subframe URL with a fragment that the routing table already knows is treated as a move
  // within that frame.
  if (!isMainFrame && url.fragment() && frameRoutingTable_.frameRoutingIdMatchingURL(target)) co_return goAhead;
  // Going back, going forward and reloading are not put to the backend.
  if (action.navigationType == platform::NavigationType::backForward ||
      action.navigationType == platform::NavigationType::reload) {
    co_return goAhead;
  }
  WebContentsNavigationPolicyParams params;
  params.windowId = webViewId_.rawValue();
  params.url = target;
  params.isMainFrame = isMainFrame;
  // Moves within the document have returned above, so what is left always loads a new one.
  params.isSameDocument = false;
  params.osProcessId = webProcessIdentifier();
  params.frameRoutingId = frameRoutingTable_.frameRoutingId(action.targetFrame, isMainFrame, false, target);
  auto asking = WebContentsRequests::navigationPolicy(std::move(params));
  const WebContentsNavigationPolicyDecision decision = co_await std::move(asking);
  co_return decision;
}

void WebViewController::decidePolicyForNavigationResponse(platform::WebView&,
                                                          const platform::NavigationResponse& response,
                                                          ResponseDecisionHandler decisionHandler) {
  const std::string responseURL = response.response.url.absoluteString();
  // The status is kept by URL for didFinishNavigation, which has no response at hand. A later
  // response for the same URL replaces the earlier one, and responses without a status code, such
  // as those for files, leave no entry.
  if (response.isForMainFrame && response.response.statusCode) {
    const std::int64_t status = *response.response.statusCode;
    navigationHTTPResponses_.insert_or_assign(responseURL, WebContentsHTTPResponseMetadata{status, httpStatusText(status)});
  }
  const auto download = navigationDownloadURL(response);
  if (!download) {
    decisionHandler(platform::NavigationResponsePolicy::allow);
    return;
  }
  // The web view never downloads itself; a custom window's backend hears of it.
  emitNavigationEvent("navigation-download", navigationEventParams(download->absoluteString()));
  decisionHandler(platform::NavigationResponsePolicy::cancel);
}

// ------------------------------------------------------------ redirects

void WebViewController::didReceiveServerRedirectForProvisionalNavigation(
    platform::WebView& webView, const std::shared_ptr<platform::Navigation>&) {
  // Tries the view's own URL first, then the last one the engine asked about, then the one waiting
  // for its start event. With none of them there is nothing to ask or report.
  std::optional<std::string> target = navigation::urlText(webView);
  if (!target) target = latestNavigationActionURL_;
  if (!target) target = pageSignalState_.pendingNavigationStartURL;
  if (!target) return;
  std::weak_ptr<WebViewController> weak = weakSelf();
  // The task holds the controller only while it runs, not while the backend
  // answers: a controller released meanwhile ends it without a word.
  platform::Task<void> decide(
      [weak, url = *target]() -> platform::Async<void> {
        auto controller = weak.lock();
        if (!controller) co_return;
        std::optional<WebContentsNavigationPolicyParams> params = controller->redirectPolicyParams(url);
        controller.reset();
        bool cancel = false;
        // A built-in window yields no parameters, so cancel stays false and the flow goes on to
        // the event, which emitNavigationEvent then drops.
        if (params) {
          auto asking = WebContentsRequests::redirectPolicy(std::move(*params));
          const WebContentsNavigationPolicyDecision decision = co_await std::move(asking);
          cancel = decision.cancel;
        }
        controller = weak.lock();
        if (!controller) co_return;
        if (cancel) {
          // This callback has no decision handler to refuse with, so a refused redirect is ended
          // by stopping the whole load, and no redirect event follows.
          if (auto view = controller->pageWebView()) view->stopLoading();
          co_return;
        }
        auto event = controller->navigationEventParams(url);
        event.isSameDocument = false;
        event.frameRoutingId = FrameRoutingTable::mainFrameRoutingId;
        controller->emitNavigationEvent("did-redirect-navigation", event);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

// Returns nothing for built-in windows, whose redirects are not put to the backend. Provisional
// navigation callbacks concern the main frame, hence the fixed frame values.
std::optional<WebContentsNavigationPolicyParams> WebViewController::redirectPolicyParams(const std::string& url) {
  if (!webViewId_.isCustom()) return std::nullopt;
  WebContentsNavigationPolicyParams params;
  params.windowId = webViewId_.rawValue();
  params.url = url;
  params.isMainFrame = true;
  params.isSameDocument = false;
  params.osProcessId = webProcessIdentifier();
  params.frameRoutingId = FrameRoutingTable::mainFrameRoutingId;
  return params;
}

// ------------------------------------------------------------ lifecycle

void WebViewController::didStartProvisionalNavigation(platform::WebView& webView,
                                                      const std::shared_ptr<platform::Navigation>& navigation) {
  // While this is set, navigationActionPolicy lets the load's own further steps through. Finishing
  // and failing both clear it.
  isMainFrameProvisionalNavigationInProgress_ = true;
  // Routing ids given to the previous page's frames must not be matched against frames of the new
  // one.
  frameRoutingTable_.reset();
  // Also cancels the previous page's fallback timer, which could otherwise announce this page as
  // ready before it has loaded.
  resetPageReadinessState();
  // The new page declares its own drag regions.
  if (const auto host = webViewWindowHost(webView)) host->resetDragRegions();

  const auto current = navigation::urlText(webView);
  pelmora::logger::debug(pelmora::Log::Domains::app,
                         "\u23F1\uFE0F [COLD_START] WebView started loading: " + webViewId_.rawValue(),
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["URL"] = current.value_or("unknown");
                           event.metadata["timestamp"] = coldstart::timestamp();
                         }});

  // The URL noted when the load was requested or allowed takes precedence over what the view
  // reports. It is cleared at once so that the next load cannot inherit it.
  std::optional<std::string> startURL = pageSignalState_.pendingNavigationStartURL;
  if (!startURL) startURL = current;
  pageSignalState_.pendingNavigationStartURL.reset();
  // If the backend emitted the start event itself, its count is used up here and the event is
  // skipped; did-start-loading below is sent either way.
  if (startURL && !consumeNavigationURLCount(*startURL, pendingPolicyEmittedNavigationStartURLs_)) {
    auto params = navigationEventParams(startURL);
    params.isSameDocument = false;
    params.frameRoutingId = FrameRoutingTable::mainFrameRoutingId;
    emitNavigationEvent("did-start-navigation", params);
  }
  auto loading = navigationEventParams(current);
  // The id is only read, not removed, because the finish or failure events need it again. A null
  // navigation gives no id.
  if (const auto found = navigationRequestIds_.find(navigation); navigation && found != navigationRequestIds_.end()) {
    loading.requestId = found->second;
  }
  emitNavigationEvent("did-start-loading", loading);
}

void WebViewController::didCommitNavigation(platform::WebView& webView,
                                            const std::shared_ptr<platform::Navigation>& navigation) {
  platform::NavigationDelegate::didCommitNavigation(webView, navigation);
}

// Settles readiness first and then reports the load. The events go out in a fixed order:
// did-frame-navigate, did-navigate, did-frame-finish-load, did-finish-load and did-stop-loading.
void WebViewController::didFinishNavigation(platform::WebView& webView,
                                            const std::shared_ptr<platform::Navigation>& navigation) {
  isMainFrameProvisionalNavigationInProgress_ = false;
  const std::string finishedAt = coldstart::timestamp();
  pageSignalState_.didFinishCurrentNavigation = true;

  const bool isMain = webViewId_.kind() == WebViewIdentifier::Kind::main;
  pelmora::logger::info(pelmora::Log::Domains::app,
                        "\u23F1\uFE0F [COLD_START] WebView finished loading for " + webViewId_.rawValue() +
                            ", waiting for " +
                            (isMain ? "main renderer readiness signal" : "visual readiness signal"),
                        {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["timestamp"] = finishedAt; }});
  // The page may have signalled before its load finished. Then readiness is published at once;
  // otherwise a timer covers pages that never signal, after 1000 ms for the main window and 120 ms
  // for others.
  const bool signalled =
      isMain ? pageSignalState_.didReceiveMainRendererReadySignal : pageSignalState_.didReceiveVisualReadySignal;
  if (signalled) {
    publishReadyNotificationIfNeeded();
  } else {
    scheduleReadyNotificationFallback(isMain ? navigation::mainReadinessWait : navigation::otherReadinessWait);
  }

  if (webPreferences_.focusOnNavigation) {
    auto window = std::dynamic_pointer_cast<platform::Window>(webView.window());
    // The web view takes keyboard focus only in a visible window that is already key or main, so a
    // load finishing in the background leaves focus where it is.
    if (window && window->isVisible() && (window->isKeyWindow() || window->isMainWindow())) {
      window->makeFirstResponder(std::static_pointer_cast<platform::Responder>(webView.Responder::shared_from_this()));
    }
  }

  const auto current = navigation::urlText(webView);
  // Stands for a load with no recorded HTTP status, such as a local file: the events then carry -1
  // and an empty text.
  WebContentsHTTPResponseMetadata response{-1, ""};
  if (current) {
    if (const auto found = navigationHTTPResponses_.find(*current); found != navigationHTTPResponses_.end()) {
      response = std::move(found->second);
      // The entry is used once. A page answered with 404 reports 404 here, and a later load of the
      // same URL has to record its own status.
      navigationHTTPResponses_.erase(found);
    }
  }
  // The frame events differ from their page-wide partners by carrying the main frame's routing id.
  auto frameNavigate = navigationEventParams(current);
  frameNavigate.httpResponseCode = response.statusCode;
  frameNavigate.httpStatusText = response.statusText;
  frameNavigate.frameRoutingId = FrameRoutingTable::mainFrameRoutingId;
  emitNavigationEvent("did-frame-navigate", frameNavigate);
  auto navigate = navigationEventParams(current);
  navigate.httpResponseCode = response.statusCode;
  navigate.httpStatusText = response.statusText;
  emitNavigationEvent("did-navigate", navigate);

  std::optional<std::int64_t> requestId;
  if (const auto found = navigationRequestIds_.find(navigation); navigation && found != navigationRequestIds_.end()) {
    requestId = found->second;
    // The navigation is over, so its entry goes; the id lives on in the local variable for the two
    // finish events.
    navigationRequestIds_.erase(found);
  }
  auto frameFinish = navigationEventParams(current);
  frameFinish.requestId = requestId;
  frameFinish.frameRoutingId = FrameRoutingTable::mainFrameRoutingId;
  emitNavigationEvent("did-frame-finish-load", frameFinish);
  auto finish = navigationEventParams(current);
  finish.requestId = requestId;
  emitNavigationEvent("did-finish-load", finish);
  emitNavigationEvent("did-stop-loading", navigationEventParams(current));
}

void WebViewController::didFailProvisionalNavigation(platform::WebView& webView,
                                                     const std::shared_ptr<platform::Navigation>& navigation,
                                                     const platform::Error& error) {
  handleLoadFailure(LoadFailurePhase::provisional, webView, navigation, error);
}

void WebViewController::didFailNavigation(platform::WebView& webView,
                                          const std::shared_ptr<platform::Navigation>& navigation,
                                          const platform::Error& error) {
  handleLoadFailure(LoadFailurePhase::committed, webView, navigation, error);
}

// Shared end of both failure callbacks: logs the failure, announces it if the page has not been
// announced yet, and emits the failure events. A cancelled load is still logged and still emits
// events, but it is neither submitted nor announced as a failure.
void WebViewController::handleLoadFailure(LoadFailurePhase phase, platform::WebView& webView,
                                          const std::shared_ptr<platform::Navigation>& navigation,
                                          const platform::Error& error) {
  const bool provisional = phase == LoadFailurePhase::provisional;
  isMainFrameProvisionalNavigationInProgress_ = false;
  const auto current = navigation::urlText(webView);
  const auto failingURL = failingURLString(error, current);

  const bool cancelled = error.code() == static_cast<std::int64_t>(platform::URLErrorCode::cancelled);
  // Starts as no submission and stays so for a cancelled load. Other failures are tagged by phase,
  // so provisional and committed ones are told apart.
  pelmora::Log::Submission submission(false);
  if (!cancelled) {
    const char* tag = provisional ? "load-failed-provisional" : "load-failed-committed";
    submission = loadFailureSubmissions_.submission(pelmora::Log::Submission{"macos-app", "webview", tag},
                                                    platform::ContinuousClock::now());
  }
  pelmora::logger::error(
      pelmora::Log::Domains::app,
      std::string(provisional ? "\u26A0\uFE0F [COLD_START] WebView failed to load (provisional): "
                              : "\u26A0\uFE0F [COLD_START] WebView failed to load (committed): ") +
          webViewId_.rawValue(),
      {.submit = submission, .event = [&](pelmora::Log::MessageEvent& event) {
         event.metadata["URL"] = failingURL.value_or("unknown");
         event.metadata["errorDomain"] = error.domain();
         event.metadata["errorCode"] = std::to_string(error.code());
         event.metadata["errorDescription"] = error.localizedDescription();
         if (provisional) event.metadata["timestamp"] = coldstart::timestamp();
       }});

  // Only provisional failures from the URL loading system get this extra line.
  if (provisional && error.domain() == platform::NSURLErrorDomain) {
    // The second line explains; the failure itself is submitted (at most)
    // once, above.
    const DevServerFailureLine line = devServerFailureLine(error.code(), error.localizedDescription());
    const auto devServerURL = line.namesDevServer ? webViewId_.devServerURL() : std::nullopt;
    pelmora::logger::error(pelmora::Log::Domains::app, line.text,
                           {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                              // The expected URL and the hint are added only when the explanation
                              // is about the development server.
                              if (!line.namesDevServer) return;
                              event.metadata["expectedURL"] =
                                  devServerURL ? devServerURL->absoluteString() : std::string("unknown");
                              event.metadata["hint"] = "Run 'pnpm run dev' in packages/main-app";
                            }});
  }

  publishWebViewFailureIfNeeded(error);

  std::optional<std::int64_t> requestId;
  // Looks the id up without removing it, since did-fail-load below needs it too.
  if (const auto found = navigationRequestIds_.find(navigation); navigation && found != navigationRequestIds_.end()) {
    requestId = found->second;
  }
  // Captures by reference, so each call uses the value requestId holds at that moment.
  auto failureParams = [&] {
    auto params = navigationEventParams(failingURL);
    params.errorCode = error.code();
    params.errorDescription = error.localizedDescription();
    params.requestId = requestId;
    return params;
  };
  // A load that failed before it committed emits did-fail-provisional-load first and did-fail-load
  // after it; a committed one emits only the latter.
  if (provisional) {
    auto params = failureParams();
    params.frameRoutingId = FrameRoutingTable::mainFrameRoutingId;
    emitNavigationEvent("did-fail-provisional-load", params);
  }
  requestId.reset();
  if (const auto found = navigationRequestIds_.find(navigation); navigation && found != navigationRequestIds_.end()) {
    requestId = found->second;
    // Last use of the id, so the entry is removed, as didFinishNavigation does for a load that
    // succeeds.
    navigationRequestIds_.erase(found);
  }
  emitNavigationEvent("did-fail-load", failureParams());
  // Carries the view's current URL, while the failure events above carry the failing one; the two
  // can differ when a page stays in place after a failed load.
  emitNavigationEvent("did-stop-loading", navigationEventParams(current));
}

// ------------------------------------------------------------ readiness

void WebViewController::resetPageReadinessState() {
  // Brings the signals back to the state of a page that has reported nothing yet. The timer is
  // cancelled first because it belongs to the page being left.
  if (visualReadyTimeoutTask) visualReadyTimeoutTask->cancel();
  visualReadyTimeoutTask.reset();
  pageSignalState_.lastResponsivenessHeartbeatAt.reset();
  pageSignalState_.didPublishUnresponsiveNotification = false;
  pageSignalState_.didFinishCurrentNavigation = false;
  pageSignalState_.didReceiveVisualReadySignal = false;
  pageSignalState_.didReceiveMainRendererReadySignal = false;
  // Clearing this allows a new announcement: publishWebViewFailureIfNeeded stays silent for as
  // long as it is set.
  pageSignalState_.didPublishReadyNotification = false;
  didPrepareInitialRevealFocus = false;
  pageSignalState_.lastPublishedTargetURL.reset();
}

void WebViewController::scheduleReadyNotificationFallback(platform::Duration delay) {
  // Replaces a timer already running, so that at most one fallback is current.
  if (visualReadyTimeoutTask) visualReadyTimeoutTask->cancel();
  std::weak_ptr<WebViewController> weak = weakSelf();
  visualReadyTimeoutTask = std::make_shared<platform::Task<void>>(
      [weak, delay]() -> platform::Async<void> {
        bool waited = true;
        try {
          co_await platform::ContinuousClock().sleep(delay);
        } catch (const platform::CancellationError&) {
          waited = false;
        }
        if (!waited) co_return;
        // Locked only after the wait, so a pending timer does not keep a closed window's
        // controller alive.
        auto controller = weak.lock();
        if (controller) controller->publishReadyNotificationIfNeeded();
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("visual ready fallback"));
}

// Announces a failed load at most once per page, and not at all for a cancelled load or a page
// already announced as ready.
void WebViewController::publishWebViewFailureIfNeeded(const platform::Error& error) {
  if (error.code() == static_cast<std::int64_t>(platform::URLErrorCode::cancelled) ||
      pageSignalState_.didPublishReadyNotification) {
    return;
  }
  if (visualReadyTimeoutTask) visualReadyTimeoutTask->cancel();
  visualReadyTimeoutTask.reset();
  // A failure sets the same flag as readiness, so a second failure before the next reset returns
  // early above. The timer is stopped for the same reason: the page's outcome is already known.
  pageSignalState_.didPublishReadyNotification = true;
  postWebViewFailedToLoad(webViewId_, error);
  pageShowsContent();
}

// ------------------------------------------------------------ helpers

WebContentsEventParams WebViewController::navigationEventParams(std::optional<std::string> url) {
  // Every event built here speaks for the main frame. Callers add the routing id, request id,
  // status or error where the event needs them.
  WebContentsEventParams params;
  params.windowId = webViewId_.rawValue();
  params.url = std::move(url);
  params.isMainFrame = true;
  params.osProcessId = webProcessIdentifier();
  return params;
}

void WebViewController::emitNavigationEvent(const char* name, const WebContentsEventParams& params) {
  // The one place that keeps built-in windows from sending events, so callers emit without
  // checking the window's kind.
  if (!webViewId_.isCustom()) return;
  webContentsEvents_.sendWebContentsEvent(name, params);
}

void WebViewController::openInDefaultBrowser(const platform::URL& url, const platform::FrameInfo& source) {
  // The source frame counts as well as the URL; a refused link is dropped without a log line.
  if (!allowsSystemOpen(source, url)) return;
  // Captures only the URL, so opening it does not depend on the controller staying alive.
  platform::Task<void> open(
      [url]() -> platform::Async<void> {
        bool opened = false;
        try {
          auto opening = platform::Workspace::shared().openURL(url);
          opened = co_await std::move(opening);
        } catch (const std::exception&) {
          opened = false;
        }
        if (!opened) {
          pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to open URL in the default browser",
                                   {.event = [&](pelmora::Log::MessageEvent& event) {
                                     event.metadata["url"] = url.absoluteString();
                                   }});
        }
      },
      platform::TaskOptions().withName("open in default browser"));
}

}  // namespace tovel
