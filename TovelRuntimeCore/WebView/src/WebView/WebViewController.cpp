/*
 * Runs one web view on behalf of the runtime: it listens for process-wide notifications, passes
 * the page's script messages to a dispatcher or to signal handlers, and answers questions about
 * the page and its frames. `make` constructs the controller and only then starts the listeners,
 * which need a shared owner to refer to. Callbacks hold the controller weakly, and those that
 * start tasks run them on the main actor. Closing goes through `teardown`, which takes effect
 * once, whether prepareForClose or the destructor comes first. The free functions at the top serve
 * other code as well, above all the inspection marks that the context menu consults.
 */
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraFoundation/Notifications/NotificationCenterStreams.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindowController.hpp"
#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewControllerMessageHandlers.hpp"
#include "TovelRuntimeCore/WebView/WebViewLoadNotifications.hpp"
#include "TovelRuntimeCore/WebView/WebViewLogger.hpp"

namespace tovel {
namespace webviewcontroller {

constexpr std::string_view electronWorldPrefix = "tovel-electron-world-";

/// Whether a page's message body is an object: a dictionary with text keys.
bool isPageObject(const platform::CFTypeRef& value) {
  const auto dictionary = platform::cfCast<platform::CFDictionary>(value);
  if (!dictionary) return false;
  // One key that is not text rejects the whole value; an empty dictionary passes.
  for (const auto& entry : *dictionary) {
    if (!platform::cfCast<platform::CFString>(entry.key)) return false;
  }
  return true;
}

/// The inspection marks by web view (the engine's views have no field of
/// ours); entries of views that are gone are dropped as marks are written.
std::map<const platform::WebView*, std::pair<std::weak_ptr<const platform::View>, bool>>& inspectionMarks() {
  // The key is a bare address, which a later view may be given again. The weak pointer beside it
  // tells whether the mark still belongs to a living view.
  static std::map<const platform::WebView*, std::pair<std::weak_ptr<const platform::View>, bool>> marks;
  return marks;
}

}  // namespace webviewcontroller

// ------------------------------------------------------------ process-wide helpers

std::shared_ptr<platform::ContentWorld> contentWorldForWorldId(std::int64_t worldId) {
  // Two ids are reserved for the page's own world and the preload world. Any other id gets a world
  // by name, so id 7 leads to "tovel-electron-world-7" every time.
  if (worldId == PreloadBridge::pageWorldId) return platform::ContentWorld::page();
  if (worldId == PreloadBridge::preloadWorldId) return preloadContentWorld();
  return platform::ContentWorld::world(std::string(webviewcontroller::electronWorldPrefix) + std::to_string(worldId));
}

std::string systemReleaseName(int majorVersion, int minorVersion) {
  if (majorVersion == 10) {
    switch (minorVersion) {
      case 14:
        return "Mojave";
      case 15:
        return "Catalina";
      // macOS 11 presents itself as 10.16 to programs that ask in compatibility mode, so both
      // numbers lead to the same name.
      case 16:
        return "Big Sur";
      default:
        return "Unknown";
    }
  }
  switch (majorVersion) {
    case 11:
      return "Big Sur";
    case 12:
      return "Monterey";
    case 13:
      return "Ventura";
    case 14:
      return "Sonoma";
    case 15:
      return "Sequoia";
    // One release under two numbers: 26 is its real version, and 16 is what programs built with
    // older SDKs are told.
    case 16:
    case 26:
      return "Tahoe";
    default:
      break;
  }
  // Reached only by numbers without a case above: 17 gives "[Unreleased] macOS 17", while 26 has
  // already returned. Versions below 10 fall through to "Unknown".
  if (majorVersion >= 17) return "[Unreleased] macOS " + std::to_string(majorVersion);
  return "Unknown";
}

std::vector<std::string> hexByteStrings(std::span<const std::uint8_t> digest) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::vector<std::string> strings;
  strings.reserve(digest.size());
  // The high half comes first: byte A7 picks digits[10] and digits[7] and gives "A7". The braces
  // build a string of those two characters.
  for (const auto byte : digest) strings.push_back({digits[byte >> 4], digits[byte & 0x0F]});
  return strings;
}

std::vector<platform::UserScript> buildFlavorScripts(std::string_view flavor, bool isMainApp,
                                                     const std::shared_ptr<platform::ContentWorld>& preloadWorld) {
  // The flavour is placed between single quotes as it stands, so it must be a plain word without
  // quotes, backslashes or line breaks.
  const std::string source = "window.buildFlavor = '" + std::string(flavor) + "'; window.__BUILD_FLAVOR__ = '" +
                             std::string(flavor) + "'";
  std::vector<platform::UserScript> scripts;
  scripts.push_back({source, platform::UserScriptInjectionTime::atDocumentStart, false, preloadWorld});
  // Content worlds do not share their globals, so what the preload world sets is invisible to the
  // page. The main app's page needs the value too and gets its own script.
  if (isMainApp) {
    scripts.push_back({source, platform::UserScriptInjectionTime::atDocumentStart, true, platform::ContentWorld::page()});
  }
  return scripts;
}

std::string javaScriptStringLiteral(std::string_view text) {
  // A JSON string is also a JavaScript literal: the result brings its own double quotes, with
  // quotes, backslashes and control characters inside escaped. Callers must not add quotes around
  // it.
  return boost::json::serialize(boost::json::string(text));
}

bool isInspectionAllowed(const platform::WebView& webView) {
  auto& marks = webviewcontroller::inspectionMarks();
  const auto found = marks.find(&webView);
  // No mark means not allowed. An expired mark belonged to an earlier view at this address and
  // must not speak for the present one.
  if (found == marks.end() || found->second.first.expired()) return false;
  return found->second.second;
}

void setInspectionAllowed(const platform::WebView& webView, bool allowed) {
  auto& marks = webviewcontroller::inspectionMarks();
  std::erase_if(marks, [](const auto& entry) { return entry.second.first.expired(); });
  std::weak_ptr<const platform::View> view;
  // shared_from_this throws while no shared pointer owns the view, for instance during its
  // construction. No mark is written then, as there would be no way to tell later whether it is
  // stale.
  try {
    view = std::dynamic_pointer_cast<const platform::View>(webView.Responder::shared_from_this());
  } catch (const std::bad_weak_ptr&) {
    return;
  }
  marks[&webView] = {view, allowed};
}

std::int64_t webProcessIdentifier(const platform::WebView& webView) {
  try {
    // Read by name from the engine. A missing property and a value that is not a number both end
    // in 0, which callers must take as "not known".
    if (const auto number = platform::cfCast<platform::CFNumber>(webView.valueForKey("_webProcessIdentifier"))) {
      return number->longLongValue();
    }
  } catch (const std::exception&) {
    // An engine without the property has no number to give.
  }
  return 0;
}

// ------------------------------------------------------------ construction

std::shared_ptr<WebViewController> WebViewController::make(WebViewIdentifier webViewId, std::optional<std::string> query,
                                                           std::vector<platform::UserScript> userScripts,
                                                           WebViewPreferences webPreferences, bool acceptsFirstMouse,
                                                           bool rendersTransparentBackground) {
  platform::MainActor::assertIsolated();
  auto controller =
      std::make_shared<WebViewController>(MakeKey(), std::move(webViewId), std::move(query), std::move(userScripts),
                                          std::move(webPreferences), acceptsFirstMouse, rendersTransparentBackground);
  // Must follow make_shared: the listeners take a weak reference to the controller, which cannot
  // be had inside the constructor.
  controller->startListeners();
  return controller;
}

// Only stores its arguments and sets the starting state; inspection begins allowed in development
// builds alone.
WebViewController::WebViewController(MakeKey, WebViewIdentifier webViewId, std::optional<std::string> query,
                                     std::vector<platform::UserScript> userScripts, WebViewPreferences webPreferences,
                                     bool acceptsFirstMouse, bool rendersTransparentBackground)
    : webViewId_(std::move(webViewId)),
      initialQuery_(std::move(query)),
      additionalUserScripts_(std::move(userScripts)),
      webPreferences_(std::move(webPreferences)),
      acceptsFirstMouse_(acceptsFirstMouse),
      rendersTransparentBackground_(rendersTransparentBackground),
      preloadWorld_(preloadContentWorld()),
      allowInspectingWebViews_(pelmora::BuildFlavor::current().isDevelopment()) {}

// Needs a living shared owner and throws without one. It is therefore out of bounds in the
// constructor and in anything the destructor runs, teardown included.
std::weak_ptr<WebViewController> WebViewController::weakSelf() {
  return std::static_pointer_cast<WebViewController>(Responder::shared_from_this());
}

void WebViewController::startListeners() {
  const auto& center = platform::NotificationCenter::defaultCenter();
  configTask_ = pelmora::subscribe(center, {configDidChangeNotificationName}, {}, [](const platform::Notification&) {
    pelmora::logger::debug(pelmora::Log::Domains::app, "Backend config changed notification received");
  });

  // The subscription is stored in the controller, so a strong reference in its callback would keep
  // the controller alive for good.
  std::weak_ptr<WebViewController> weak = weakSelf();
  toggleInspectMonitor_ =
      pelmora::subscribe(center, {toggleInspectionNotificationName}, {}, [weak](const platform::Notification&) {
        platform::Task<void> toggle(
            [weak]() -> platform::Async<void> {
              auto controller = weak.lock();
              if (!controller) co_return;
              // The build test comes first in the expression, so outside development the result is
              // false whatever the flag was, and the notification can only switch inspection off.
              controller->allowInspectingWebViews_ =
                  pelmora::BuildFlavor::current().isDevelopment() && !controller->allowInspectingWebViews_;
              // A closed controller makes no new view for it.
              if (controller->isPreparedForClose_ && !controller->isViewLoaded()) co_return;
              auto webView = controller->webView();
              if (webView) controller->applyInspection(*webView);
            },
            platform::TaskOptions().withIsolation(platform::MainActor::shared()));
      });

  // This observer is registered under the controller's own address, so it has to be taken out by
  // hand before that address goes; the flag below tells teardown that there is something to
  // remove.
  center->addObserver(this, reloadNotificationName, {}, [weak](const platform::Notification& notification) {
    if (auto controller = weak.lock()) controller->handleReloadNotification(notification);
  });
  reloadObserverRegistered_ = true;
}

WebViewController::~WebViewController() {
  // Catches a controller that is dropped without prepareForClose; after a proper close it returns
  // at once.
  teardown();
  pelmora::logger::debug(pelmora::Log::Domains::app, "Deinit WebViewController: " + webViewId_.rawValue());
}

std::shared_ptr<platform::WebView> WebViewController::webView() {
  // Goes through view() without asking whether a view is loaded, so it may bring one into being.
  // Code that must not do so uses pageWebView().
  return std::dynamic_pointer_cast<platform::WebView>(view());
}

void WebViewController::applyInspection(platform::WebView& webView) {
  // Three switches that must agree: the engine's own flag, the mark that willOpenMenu reads, and
  // the developer extras preference. Change them together, or the menu will offer what the engine
  // refuses, or the reverse.
  webView.setInspectable(allowInspectingWebViews_);
  setInspectionAllowed(webView, allowInspectingWebViews_);
  webView.configuration()->preferences()->setDeveloperExtrasEnabled(allowInspectingWebViews_);
}

// ------------------------------------------------------------ accessors

std::optional<std::string> WebViewController::protocolSessionPartition() const {
  // The session's partition wins over the one set directly in the preferences, which counts only
  // when the session has none.
  if (webPreferences_.session && webPreferences_.session->partition) return webPreferences_.session->partition;
  return webPreferences_.partition;
}

std::optional<std::string> WebViewController::protocolSessionPath() const {
  if (!webPreferences_.session) return std::nullopt;
  return webPreferences_.session->path;
}

bool WebViewController::protocolSessionCache() const { return webPreferences_.effectiveCache(); }

void WebViewController::setVisualZoomLevelLimits(double minimum, double maximum) {
  auto view = webView();
  if (!view) return;
  // The override is preferred because it remembers the limits and clamps again after later zoom
  // gestures. For a view without one, the limits are applied just this once.
  if (auto runtimeView = WebView::of(*view)) return runtimeView->setVisualZoomLevelLimits(minimum, maximum);
  applyVisualZoomLevelLimits(*view, minimum, maximum);
}

WebViewLogger& WebViewController::webViewLogger() {
  if (!webViewLogger_) {
    // The controller owns the logger, so the logger's callback must not own the controller.
    std::weak_ptr<WebViewController> weak = weakSelf();
    webViewLogger_ = std::make_shared<WebViewLogger>(
        webViewId_, [weak](pelmora::Log::Level level, const std::string& message) {
          platform::Task<void> log(
              [weak, level, message]() -> platform::Async<void> {
                auto controller = weak.lock();
                // Messages that arrive after the controller has gone are dropped, since their
                // prefix comes from it.
                if (!controller) co_return;
                pelmora::logger::log(pelmora::Log::Domains::frontend, level,
                                     "[" + controller->webViewId_.rawValue() + "] " + message,
                                     {.submit = pelmora::Log::Submission(false)});
              },
              platform::TaskOptions().withIsolation(platform::MainActor::shared()));
        });
  }
  return *webViewLogger_;
}

const std::shared_ptr<WebViewScriptMessageHandler>& WebViewController::pelmoraMessageHandler() {
  // Made on first use, when the controller already has the shared owner that weakSelf() needs.
  if (!pelmoraMessageHandler_) pelmoraMessageHandler_ = std::make_shared<WebViewScriptMessageHandler>(weakSelf());
  return pelmoraMessageHandler_;
}

const std::shared_ptr<WebViewReadyMessageHandler>& WebViewController::webViewReadyMessageHandler() {
  if (!webViewReadyMessageHandler_) {
    webViewReadyMessageHandler_ = std::make_shared<WebViewReadyMessageHandler>(weakSelf());
  }
  return webViewReadyMessageHandler_;
}

const std::shared_ptr<PortalWindowController>& WebViewController::portalWindowController() {
  // May load the view as a side effect, which is why teardown looks at the field and does not call
  // this method.
  if (!portalWindowController_) portalWindowController_ = PortalWindowController::make(webView());
  return portalWindowController_;
}

// ------------------------------------------------------------ page messages

platform::Async<void> WebViewController::handlePelmoraMessage(platform::CFTypeRef body,
                                                              std::optional<platform::FrameInfo> frameInfo,
                                                              std::shared_ptr<platform::ContentWorld> world,
                                                              std::shared_ptr<platform::ScriptMessageAnswer> answer) {
  // The dispatcher keeps a plain reference to the controller, which holds because it is the
  // controller's own member. A caller must keep the controller alive until the awaited call is
  // done.
  if (!pageMessageDispatcher_) pageMessageDispatcher_ = std::make_unique<PageMessageDispatcher>(*this);
  co_await pageMessageDispatcher_->handlePelmoraMessage(std::move(body), std::move(frameInfo), std::move(world),
                                                        std::move(answer));
}

std::shared_ptr<platform::WebView> WebViewController::pageWebView() {
  // Asking first keeps view() from making a view merely to answer a question about it.
  if (!isViewLoaded()) return nullptr;
  return std::dynamic_pointer_cast<platform::WebView>(view());
}

std::shared_ptr<platform::Window> WebViewController::pageWindow() {
  const auto webView = pageWebView();
  if (!webView) return nullptr;
  // Null when the view is in no window or in one of another type.
  return std::dynamic_pointer_cast<platform::Window>(webView->window());
}

std::int64_t WebViewController::webProcessIdentifier() {
  const auto webView = pageWebView();
  // The qualifier is needed: inside the class the plain name finds the member functions and hides
  // the free one.
  return webView ? tovel::webProcessIdentifier(*webView) : 0;
}

void WebViewController::handlePageSignal(const std::string& name, const platform::CFTypeRef& body,
                                         const std::optional<platform::FrameInfo>& frameInfo) {
  if (!pageSignalHandlers_) {
    // The handlers know the controller only as a weak host, so they do not keep their owner alive.
    pageSignalHandlers_ = std::make_unique<PageSignalHandlers>(std::weak_ptr<PageSignalHost>(weakSelf()));
  }
  pageSignalHandlers_->handlePageSignal(name, body, frameInfo);
}

bool WebViewController::isCustomWebView() const {
  return webViewId_.kind() == WebViewIdentifier::Kind::custom;
}

std::optional<std::string> WebViewController::currentURL() const {
  if (!isViewLoaded()) return std::nullopt;
  // view() is not const, hence the cast. The check above has made sure that a view exists, so
  // nothing is loaded from this const method.
  const auto webView = std::dynamic_pointer_cast<platform::WebView>(const_cast<WebViewController*>(this)->view());
  if (!webView) return std::nullopt;
  const auto url = webView->url();
  if (!url) return std::nullopt;
  return url->absoluteString();
}

std::int64_t WebViewController::webProcessIdentifier() const {
  // The cast selects the non-const overload; without it this method would call itself without end.
  return const_cast<WebViewController*>(this)->webProcessIdentifier();
}

void WebViewController::publishReadyNotificationIfNeeded() {
  if (pageSignalState_.didPublishReadyNotification) return;
  // Set before anything is posted or run, so that a listener or action which comes back here
  // returns at once and the notification goes out a single time.
  pageSignalState_.didPublishReadyNotification = true;
  // The page is ready, so the timeout that stood in for its signal has no more work.
  if (visualReadyTimeoutTask) visualReadyTimeoutTask->cancel();
  visualReadyTimeoutTask.reset();
  postWebViewBecameReady(webViewId_);
  pageShowsContent();
}

void WebViewController::pageShowsContent() {
  // The list is emptied before the first action runs. An action that registers another then adds
  // to the new list and does not disturb the one being walked.
  auto actions = std::exchange(pageShowsActions, {});
  for (auto& action : actions) action();
}

void WebViewController::whenPageShows(std::function<void()> action) {
  platform::MainActor::assertIsolated();
  // When the page already shows, the action runs before this method returns. Callers must be ready
  // for that as well as for a later call.
  if (pageSignalState_.didReceiveVisualReadySignal || pageSignalState_.didPublishReadyNotification) {
    action();
    return;
  }
  // The first of the page showing and the limit runs the action.
  struct Waiting {
    // Becomes empty once it has run, which is what makes a second run() harmless.
    std::function<void()> action;
    std::shared_ptr<platform::Task<void>> limit;
    void run() {
      // The limit is cleared before it is cancelled. If the limit itself got here first, its sleep
      // is already over and the cancel has nothing left to interrupt.
      if (auto limited = std::exchange(limit, nullptr)) limited->cancel();
      // Emptied before the call, so an action that leads back into run() is not started twice.
      if (auto once = std::exchange(action, nullptr)) once();
    }
  };
  auto waiting = std::make_shared<Waiting>();
  waiting->action = std::move(action);
  // The task and the record hold each other until run() releases the task. Neither refers to the
  // controller, so closing it does not stop the limit from running the action.
  waiting->limit = std::make_shared<platform::Task<void>>(
      [waiting]() -> platform::Async<void> {
        bool waited = true;
        try {
          co_await platform::ContinuousClock().sleep(pageShowsLimit);
        } catch (const platform::CancellationError&) {
          // Cancellation comes from run(), which has then dealt with the action already.
          waited = false;
        }
        if (waited) waiting->run();
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("page shows limit"));
  // If the limit wins, this entry stays in the list and does nothing when the page shows later.
  pageShowsActions.push_back([waiting] { waiting->run(); });
}

std::int64_t WebViewController::frameRoutingId(const std::optional<platform::FrameInfo>& frame, bool isMainFrame,
                                               bool matchByURL, const std::optional<std::string>& url) {
  return frameRoutingTable_.frameRoutingId(frame, isMainFrame, matchByURL, url);
}

void WebViewController::registerFrameRoutingId(std::int64_t routingId,
                                               const std::optional<std::vector<std::int64_t>>& framePath) {
  frameRoutingTable_.registerFrameRoutingId(routingId, framePath);
}

std::optional<std::int64_t> WebViewController::parentFrameRoutingId(
    const std::optional<std::vector<std::int64_t>>& framePath, const std::optional<std::string>& parentURL) {
  return frameRoutingTable_.parentFrameRoutingId(framePath, parentURL);
}

PageFrameMetadata WebViewController::frameMetadata(const std::optional<platform::FrameInfo>& frame) {
  // Process id and URL are read at the time of the call, as navigation can change both. Without a
  // loaded view they are 0 and empty.
  return frameRoutingTable_.frameMetadataRecord(frame, webProcessIdentifier(), currentURL());
}

void WebViewScriptMessageHandler::didReceiveScriptMessage(platform::UserContentController&,
                                                          const platform::ScriptMessage& message) {
  if (!webviewcontroller::isPageObject(message.body)) return;
  // The task may outlast this callback, so the parts of the message it needs are copied into it,
  // and the controller is looked up again when it starts.
  std::weak_ptr<WebViewController> weak = controller_;
  // The controller stays alive while its dispatcher works on the call.
  platform::Task<void> call(
      [weak, pageBody = message.body, frame = message.frameInfo, world = message.world,
       answer = message.answer]() -> platform::Async<void> {
        auto controller = weak.lock();
        if (!controller) co_return;
        co_await controller->handlePelmoraMessage(pageBody, frame, world, answer);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

void WebViewReadyMessageHandler::didReceiveScriptMessage(platform::UserContentController&,
                                                         const platform::ScriptMessage& message) {
  // Only the listed names get through; a new signal has to be added to signalNames as well as
  // handled.
  if (std::find(signalNames.begin(), signalNames.end(), message.name) == signalNames.end()) return;
  auto controller = controller_.lock();
  if (!controller) return;
  // The frame is passed on for these three signals alone; handlers of the others receive none and
  // cannot rely on it.
  const bool carriesFrame = message.name == "tovel-subframe-lifecycle" || message.name == "tovel-in-page-navigation" ||
                            message.name == "tovel-context-menu";
  // Called directly and not through a task, so signals are handled in the order in which they
  // arrive.
  controller->handlePageSignal(message.name, message.body,
                               carriesFrame ? std::optional(message.frameInfo) : std::nullopt);
}

// ------------------------------------------------------------ closing

void WebViewController::prepareForClose() {
  platform::MainActor::assertIsolated();
  teardown();
}

void WebViewController::teardown() {
  if (isPreparedForClose_) return;
  // Set before the work below, so that a call which leads back here ends at the check above.
  isPreparedForClose_ = true;
  if (reloadObserverRegistered_) {
    platform::NotificationCenter::defaultCenter()->removeObserver(this, platform::NotificationName(reloadNotificationName));
    reloadObserverRegistered_ = false;
  }
  // Timers, heartbeat state and observations can exist without a view, so they are ended before
  // the check for one.
  if (visualReadyTimeoutTask) visualReadyTimeoutTask->cancel();
  visualReadyTimeoutTask.reset();
  if (responsivenessHeartbeatTask_) responsivenessHeartbeatTask_->cancel();
  responsivenessHeartbeatTask_.reset();
  pageSignalState_.lastResponsivenessHeartbeatAt.reset();
  pageSignalState_.didPublishUnresponsiveNotification = false;
  if (titleObservation_) titleObservation_->invalidate();
  titleObservation_.reset();
  if (fullscreenStateObservation_) fullscreenStateObservation_->invalidate();
  fullscreenStateObservation_.reset();
  // Going on would make a view only to take it apart again.
  if (!isViewLoaded()) return;
  // Handlers go first, so the page cannot send anything more to a controller that is being
  // dismantled.
  removeScriptMessageHandlersAndUserScripts();
  auto view = std::dynamic_pointer_cast<platform::WebView>(this->view());
  if (!view) return;
  TovelIPCWebViewBridge::shared().releaseClients(*view);
  // The field is tested directly, because the accessor would create a portal controller just to
  // close nothing.
  if (portalWindowController_) portalWindowController_->closePortals(*view);
  // Loading stops before the delegates are removed; after that the engine has no delegate left to
  // call.
  view->stopLoading();
  view->setNavigationDelegate(nullptr);
  view->setUIDelegate(nullptr);
}

void WebViewController::removeScriptMessageHandlersAndUserScripts() {
  auto view = std::dynamic_pointer_cast<platform::WebView>(this->view());
  if (!view) return;
  auto contentController = view->configuration()->userContentController();
  const auto page = platform::ContentWorld::page();
  // A handler is registered per name and world, so removal must give the world it was added to.
  // The names "tovel-ipc" and "logger" are therefore in both lists, and a handler added to either
  // world needs its name in the matching one.
  for (const char* name : {"tovel-ipc", "tovel-preload-error", "tovel-bridge-register", "logger"}) {
    contentController->removeScriptMessageHandler(name, preloadWorld_);
  }
  for (const char* name :
       {"tovel-ipc", "tovel-dom-ready", "tovel-subframe-lifecycle", "tovel-page-favicons", "tovel-in-page-navigation",
        "tovel-content-bounds-updated", "tovel-html-fullscreen", "tovel-preferred-size",
        "tovel-responsiveness-heartbeat", "tovel-console-message", "tovel-media-state", "tovel-theme-color",
        "tovel-target-url", "tovel-cursor-changed", "tovel-context-menu", "tovel-download-action",
        "tovel-webview-ready", "tovel-main-renderer-ready", "pelmora", "logger"}) {
    contentController->removeScriptMessageHandler(name, page);
  }
  // The bridge itself removes the handlers it added at run time, so this has to come before
  // preloadBridge_ is reset below.
  if (preloadBridge_.bridge) preloadBridge_.bridge->removeDynamicallyRegisteredCallHandlers(*contentController);
  // The two fixed bridge handlers live in different worlds: calls come from the page, callbacks
  // from the preload world.
  contentController->removeScriptMessageHandler(std::string(PreloadBridge::callHandlerName), page);
  contentController->removeScriptMessageHandler(std::string(PreloadBridge::callbackHandlerName), preloadWorld_);
  preloadBridge_ = {};
  // Clears every user script on this content controller, whoever added it.
  contentController->removeAllUserScripts();
}

}  // namespace tovel
