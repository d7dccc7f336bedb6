/*
 * Keeps a web view usable while its page misbehaves or changes how it is shown. Page signals and
 * owner window callbacks meet in four full screen flags, which record whether the page is in HTML
 * full screen, whether native full screen counts as the page's, whether leaving it is still owed,
 * and whether the window is still entering. Work that has to wait runs as main actor tasks that
 * hold weak references and check the state again after sleeping. Events about the page go out just
 * for custom web view ids, while the full screen state is kept for other ids too.
 */
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include <chrono>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowHost.hpp"

// What the controller does when its page's content process dies or stops
// answering, when the page moves its window, and when it enters or leaves
// HTML full screen.

namespace tovel {
namespace webviewhealth {

using namespace std::chrono_literals;

/// How often the monitor looks, and how old the last heartbeat may be.
constexpr platform::Duration monitorTick = 750ms;
// Equal to four monitor ticks. A page whose last heartbeat came at 0 s is reported at the first
// tick from 3 s on, so normally no later than about 3.75 s.
constexpr platform::Duration unresponsiveAfter = 3s;
/// Failures of one web view reach crash reporting at most this often.
/// How long the page's leaving waits for the window to finish entering
/// native full screen, and how long after the window entered it leaves.
constexpr platform::Duration delayedNativeExit = 2s;
constexpr platform::Duration ownerNativeExit = 1s;

/// Sleeps `duration` on the continuous clock; false when the sleep was
/// cancelled.
platform::Async<bool> sleepUncancelled(platform::Duration duration) {
  // The clock reports cancellation by throwing. Turning that into a result lets the waiting tasks
  // end quietly, while other exceptions still pass through.
  try {
    co_await platform::ContinuousClock().sleep(duration);
  } catch (const platform::CancellationError&) {
    co_return false;
  }
  co_return true;
}

}  // namespace webviewhealth

// ------------------------------------------------------------ content process

bool WebViewController::claimWebViewFailureSubmission() {
  return loadFailureSubmissions_.claim(platform::ContinuousClock::now());
}

// Logs the loss, resets the heartbeat state, tells listeners, and starts the reload last, so the
// reloaded page begins with clean state and the event carries the URL the view had before
// reloading.
void WebViewController::webContentProcessDidTerminate(platform::WebView& webView) {
  platform::MainActor::assertIsolated();
  const std::string identifier = webViewId_.rawValue();
  const std::string timestamp = platform::DateISO8601FormatStyle().format(platform::Date::now());
  pelmora::Log::Submission submission(false);
  // The warning is logged for each termination. Only its submission is rationed: it starts out
  // switched off and is replaced when the claim succeeds.
  if (claimWebViewFailureSubmission()) submission = {"macos-app", "webview", "content-process-terminated"};
  pelmora::logger::warning(pelmora::Log::Domains::app,
                           {"WebView content process terminated for ", identifier, ", reloading..."},
                           {.submit = std::move(submission), .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["webViewId"] = identifier;
                              event.metadata["timestamp"] = timestamp;
                            }});
  // Without this reset, checkResponsiveness would measure the reloading page against the dead
  // page's last heartbeat and could call it unresponsive. An empty time makes that check return
  // until a new heartbeat is recorded, and clearing the flag below lets the new page be reported
  // in its turn.
  pageSignalState_.lastResponsivenessHeartbeatAt.reset();
  pageSignalState_.didPublishUnresponsiveNotification = false;
  const auto url = webView.url();
  if (webViewId_.isCustom()) {
    WebContentsEventParams params;
    params.windowId = identifier;
    if (url) params.url = url->absoluteString();
    params.isMainFrame = true;
    params.osProcessId = tovel::webProcessIdentifier(webView);
    // Reason and exit code are fixed values, not read from the ended process, so listeners can't
    // tell different kinds of crash apart by them.
    params.reason = "crashed";
    params.exitCode = 0;
    webContentsEvents_.sendWebContentsEvent("render-process-gone", params);
  }
  // With the cache switched off, a plain reload could still be answered from cached content, so
  // the page is fetched from its origin instead.
  if (webPreferences_.effectiveCache()) {
    webView.reload();
  } else {
    webView.reloadFromOrigin();
  }
}

// ------------------------------------------------------------ responsiveness

void WebViewController::startResponsivenessMonitorIfNeeded() {
  // A stored task means monitoring has already begun, so repeated calls don't start a second loop.
  if (!webViewId_.isCustom() || responsivenessHeartbeatTask_) return;
  // The controller owns the task, so a strong capture would keep both alive in a cycle.
  std::weak_ptr<WebViewController> weak = weakSelf();
  // Looks at the page's heartbeats every tick until the controller closes
  // (which cancels the task) or goes away.
  responsivenessHeartbeatTask_.emplace(
      [weak]() -> platform::Async<void> {
        for (;;) {
          // Covers a cancellation that arrives before the first sleep or during a check.
          if (platform::isCurrentTaskCancelled()) co_return;
          // A cancelled sleep ends the loop at the check that follows.
          co_await webviewhealth::sleepUncancelled(webviewhealth::monitorTick);
          if (platform::isCurrentTaskCancelled()) co_return;
          // The strong reference lasts for one check and is released before the next sleep, so the
          // monitor doesn't hold the controller alive while waiting.
          auto controller = weak.lock();
          if (!controller) co_return;
          controller->checkResponsiveness();
        }
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("responsiveness monitor"));
}

// Publishes "unresponsive" once for a silent page. With the last heartbeat at 10.0 s, a look at
// 12.9 s finds an age of 2.9 s and returns, and one at 13.6 s finds 3.6 s and publishes.
void WebViewController::checkResponsiveness() {
  if (!webViewId_.isCustom() || isPreparedForClose_ || !isViewLoaded() || !hasStartedNavigation_) return;
  PageSignalState& state = pageSignalState_;
  // A page that is still loading, or that hasn't sent a heartbeat yet, isn't judged: slow loading
  // is not a hang, and there is no time to measure from.
  if (!state.didFinishCurrentNavigation || !state.lastResponsivenessHeartbeatAt) return;
  if (platform::ContinuousClock::now() - *state.lastResponsivenessHeartbeatAt < webviewhealth::unresponsiveAfter) return;
  // The monitor comes back every tick, so without this flag a hung page would send the same event
  // again and again.
  if (state.didPublishUnresponsiveNotification) return;
  state.didPublishUnresponsiveNotification = true;
  WebContentsEventParams params;
  params.windowId = webViewId_.rawValue();
  params.url = currentURL();
  params.isMainFrame = true;
  params.osProcessId = webProcessIdentifier();
  webContentsEvents_.sendWebContentsEvent("unresponsive", params);
}

// ------------------------------------------------------------ content bounds

platform::Async<void> WebViewController::applyContentBoundsUpdatedRequest(std::int64_t x, std::int64_t y,
                                                                          std::int64_t width, std::int64_t height) {
  if (!webViewId_.isCustom()) co_return;
  WebContentsContentBoundsPolicyParams params;
  params.windowId = webViewId_.rawValue();
  params.x = x;
  params.y = y;
  params.width = width;
  params.height = height;
  auto request = WebContentsRequests::contentBoundsPolicy(std::move(params));
  // The method suspends here until the policy is decided. The window is addressed by its id
  // afterwards, so no window reference is held across the wait.
  const WebContentsContentBoundsPolicyDecision decision = co_await std::move(request);
  if (decision.cancel) co_return;
  // The bounds applied are the ones the page asked for; the decision can stop the move but doesn't
  // alter the numbers.
  WebViewWindowDirectory::installed().setContentBounds(webViewId_.rawValue(), x, y, width, height);
}

// ------------------------------------------------------------ window open and reveal

void WebViewController::setWindowOpenHandlerEnabled(bool enabled) { windowOpenHandlerEnabled = enabled; }

// Runs the focus script at most once per controller, and calls a given completion on each path, so
// a caller may hang the reveal on it.
void WebViewController::prepareInitialRevealFocusIfNeeded(std::function<void()> completion) {
  platform::MainActor::assertIsolated();
  if (didPrepareInitialRevealFocus) {
    if (completion) completion();
    return;
  }
  // Set before the script has finished, so a second call made meanwhile completes at once instead
  // of waiting for the first.
  didPrepareInitialRevealFocus = true;
  auto view = webView();
  if (!view) {
    if (completion) completion();
    return;
  }
  // The callback captures a copy of the id and not the controller, so its log line doesn't depend
  // on the controller still being there.
  const std::string identifier = webViewId_.rawValue();
  view->evaluateJavaScript(initialRevealFocusScript,
                           [identifier, completion = std::move(completion)](platform::CFTypeRef,
                                                                            std::optional<platform::Error> error) {
                             if (error) {
                               const std::string description = error->localizedDescription();
                               pelmora::logger::debug(
                                   pelmora::Log::Domains::app, "Initial reveal focus preparation failed for " + identifier,
                                   {.submit = pelmora::Log::Submission(false),
                                    .event = [&](pelmora::Log::MessageEvent& event) {
                                      event.metadata["error"] = description;
                                    }});
                             }
                             // Also reached after a script error, since a failed focus preparation
                             // must not hold up the reveal.
                             if (completion) completion();
                           });
}

// ------------------------------------------------------------ HTML full screen

void WebViewController::handleHTMLFullscreenSignal(const platform::CFTypeRef& body) {
  // The body must be a dictionary with a boolean "fullscreen"; anything else is ignored. "href" is
  // optional.
  const auto object = platform::cfCast<platform::CFDictionary>(body);
  if (!object) return;
  const auto fullscreen = platform::cfCast<platform::CFBoolean>(object->get("fullscreen"));
  if (!fullscreen) return;
  const auto href = platform::cfCast<platform::CFString>(object->get("href"));
  const auto current = currentURL();
  // A signal can arrive after the view has moved on to another page, and would then change the
  // full screen state of the wrong one. The texts must match exactly; if either URL is absent the
  // signal is accepted.
  if (href && current && *current != href->string()) {
    const std::string pageURL = href->string();
    pelmora::logger::debug(pelmora::Log::Domains::app, "Ignoring stale HTML fullscreen signal for " + webViewId_.rawValue(),
                           {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["pageURL"] = pageURL;
                              event.metadata["currentURL"] = *current;
                            }});
    return;
  }
  setHTMLFullscreen(fullscreen->value(), "dom");
}

// Custom ids are looked up in the directory first and otherwise fall back to the window around the
// page's view. A view without a host, or inside a panel, gives null, and setHTMLFullscreen then
// leaves native full screen alone.
std::shared_ptr<platform::Window> WebViewController::htmlFullscreenWindow() {
  if (webViewId_.isCustom()) {
    if (auto window = WebViewWindowDirectory::installed().window(webViewId_.rawValue())) return window;
  }
  const auto view = pageWebView();
  if (!view) return nullptr;
  const auto host = webViewWindowHost(*view);
  if (!host || host->isPanel()) return nullptr;
  return std::dynamic_pointer_cast<platform::Window>(view->window());
}

// Records the page's state and lets the window follow when allowed. Entering from a normal window
// claims native full screen and toggles it, and leaving undoes it. If the user had already made
// the window full screen, no claim is made, so the page's leaving keeps it that way.
void WebViewController::setHTMLFullscreen(bool fullscreen, std::string_view source) {
  platform::MainActor::assertIsolated();
  // Repeated signals stop here; otherwise a second "enter" could toggle the window back out.
  if (fullscreen == isHTMLFullscreen) return;
  // Stored before any toggle because ownerWindowDidExitFullScreen reads it to decide whether the
  // claim ends.
  isHTMLFullscreen = fullscreen;
  const bool disableWindowResize = webPreferences_.disableHtmlFullscreenWindowResize;
  const std::string identifier = webViewId_.rawValue();

  const auto window = htmlFullscreenWindow();
  if (!window) {
    // With no window left there is nothing to take out of full screen, so the claim is dropped
    // before it can affect a later window.
    if (!fullscreen) {
      htmlFullscreenToggledNativeWindow = false;
      htmlFullscreenNativeExitPending = false;
    }
  } else if (window->isInFullScreen()) {
    if (fullscreen) {
      // A native full screen the user made is not claimed; one that is
      // being entered now counts as the page's.
      if (!disableWindowResize && htmlFullscreenOwnerNativeEnterInProgress) {
        htmlFullscreenToggledNativeWindow = true;
        htmlFullscreenNativeExitPending = false;
      }
    } else if (htmlFullscreenToggledNativeWindow) {
      exitNativeFullscreenAfterHTMLFullscreenLeave(window);
    }
  } else {
    // Simple full screen is tracked apart from the native state, so a window in it reaches this
    // branch. It isn't toggled to native; the page gets a claim only if a native entry is already
    // under way.
    const bool simpleFullScreen = WebViewWindowDirectory::installed().isInSimpleFullScreen(identifier);
    if (fullscreen) {
      if (!disableWindowResize) {
        if (!simpleFullScreen) {
          // Both flags are set before the toggle because ownerWindowDidEnterFullScreen acts on
          // them.
          htmlFullscreenToggledNativeWindow = true;
          htmlFullscreenNativeExitPending = false;
          window->toggleFullScreen();
        } else if (htmlFullscreenOwnerNativeEnterInProgress) {
          htmlFullscreenToggledNativeWindow = true;
          htmlFullscreenNativeExitPending = false;
        }
      }
    } else if (htmlFullscreenToggledNativeWindow) {
      // The claimed window may still be on its way into full screen, so the exit is handed on
      // rather than skipped.
      exitNativeFullscreenAfterHTMLFullscreenLeave(window);
    }
  }

  const std::string sourceText(source);
  pelmora::logger::debug(pelmora::Log::Domains::app, "HTML fullscreen state changed for " + identifier,
                         {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["fullscreen"] = fullscreen ? "true" : "false";
                           event.metadata["source"] = sourceText;
                           event.metadata["disableWindowResize"] = disableWindowResize ? "true" : "false";
                         }});
  // Sent even when the window wasn't touched, as with resizing disabled: the event describes the
  // page, not the window.
  if (webViewId_.isCustom()) {
    webContentsEvents_.sendWindowEvent(fullscreen ? "enter-html-full-screen" : "leave-html-full-screen", identifier);
  }
}

void WebViewController::exitNativeFullscreenAfterHTMLFullscreenLeave(const std::shared_ptr<platform::Window>& window) {
  // Stays set until the exit is seen, given up, or overtaken by the page entering again.
  htmlFullscreenNativeExitPending = true;
  // Both conditions matter, since a window can report full screen before its entry has finished.
  if (window->isInFullScreen() && !htmlFullscreenOwnerNativeEnterInProgress) {
    window->toggleFullScreen();
    return;
  }
  // The window is still entering native full screen (or not in it yet):
  // look again later; a change meanwhile wins over this exit.
  std::weak_ptr<WebViewController> weak = weakSelf();
  // Held weakly so that waiting doesn't keep a closed window alive.
  std::weak_ptr<platform::Window> weakWindow = window;
  platform::Task<void> later(
      [weak, weakWindow]() -> platform::Async<void> {
        const bool waited = co_await webviewhealth::sleepUncancelled(webviewhealth::delayedNativeExit);
        if (!waited) co_return;
        auto controller = weak.lock();
        // Things may have changed during the two seconds: a new claim by the page clears the
        // pending flag, and a native exit seen after the page left clears both.
        if (!controller || !controller->htmlFullscreenToggledNativeWindow ||
            !controller->htmlFullscreenNativeExitPending) {
          co_return;
        }
        const std::string identifier = controller->webViewId_.rawValue();
        auto hosting = weakWindow.lock();
        if (!hosting) {
          controller->htmlFullscreenToggledNativeWindow = false;
          controller->htmlFullscreenNativeExitPending = false;
        } else if (hosting->isInFullScreen()) {
          // The flags stay set here; ownerWindowDidExitFullScreen clears them once the window is
          // out.
          hosting->toggleFullScreen();
          pelmora::logger::debug(pelmora::Log::Domains::app, "Exited delayed native fullscreen for " + identifier);
        } else {
          // The window isn't in native full screen, so there is no exit to wait for and the claim
          // is dropped here.
          controller->htmlFullscreenToggledNativeWindow = false;
          controller->htmlFullscreenNativeExitPending = false;
          pelmora::logger::warning(pelmora::Log::Domains::app,
                                   "HTML fullscreen native exit did not observe native fullscreen for " + identifier);
        }
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("HTML fullscreen exit"));
}

// With resizing disabled the flag stays false, so an entry in progress is never counted as the
// page's.
void WebViewController::ownerWindowWillEnterFullScreen() {
  if (!webPreferences_.disableHtmlFullscreenWindowResize) htmlFullscreenOwnerNativeEnterInProgress = true;
}

void WebViewController::ownerWindowDidEnterFullScreen() {
  htmlFullscreenOwnerNativeEnterInProgress = false;
  if (!htmlFullscreenToggledNativeWindow || !htmlFullscreenNativeExitPending) return;
  // The page left while the window was still entering: take the window out
  // once its entering has settled.
  std::weak_ptr<WebViewController> weak = weakSelf();
  // If the page leaves at 0 s and the window finishes entering at 0.5 s, this task wakes near 1.5
  // s and the one from exitNativeFullscreenAfterHTMLFullscreenLeave near 2 s. Each looks at the
  // flags and the window again before toggling.
  platform::Task<void> later(
      [weak]() -> platform::Async<void> {
        const bool waited = co_await webviewhealth::sleepUncancelled(webviewhealth::ownerNativeExit);
        if (!waited) co_return;
        auto controller = weak.lock();
        if (!controller || !controller->htmlFullscreenToggledNativeWindow ||
            !controller->htmlFullscreenNativeExitPending) {
          co_return;
        }
        auto hosting = controller->htmlFullscreenWindow();
        // The call below is a toggle, so on a window already out of full screen it would put it
        // back in.
        if (!hosting || !hosting->isInFullScreen()) co_return;
        hosting->toggleFullScreen();
        pelmora::logger::debug(pelmora::Log::Domains::app, "Exited owner native fullscreen after HTML fullscreen left for " +
                                                               controller->webViewId_.rawValue());
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("HTML fullscreen owner exit"));
}

void WebViewController::ownerWindowDidExitFullScreen() {
  htmlFullscreenOwnerNativeEnterInProgress = false;
  htmlFullscreenNativeExitPending = false;
  // If the user ends native full screen while the page is still in HTML full screen, the claim
  // stays. The page's later leave then queues a delayed exit, which finds no native full screen
  // and drops it.
  if (!isHTMLFullscreen) htmlFullscreenToggledNativeWindow = false;
}

}  // namespace tovel
