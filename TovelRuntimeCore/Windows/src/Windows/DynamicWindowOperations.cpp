// Loading, showing, hiding and closing a managed window, minimizing,
// maximizing and restoring it, focus, and what the backend may ask about its
// state, size and position.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/QuickLook/QuickLook.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"
#include "TovelRuntimeCore/Runtime/ColdStartMetadata.hpp"

namespace tovel {
namespace {

/// Warnings of the window operations stay out of crash reports.
void warnWindowNotFound(const std::string& text, const std::string& id) {
  pelmora::logger::warning(pelmora::Log::Domains::app, text + id, {.submit = pelmora::Log::Submission(false)});
}

/// A size limit as the backend reads it: its whole part when it is zero or
/// a positive finite number below 2^63, else 0 (an unlimited side).
std::int64_t sizeLimitOf(double value) {
  // Converting a double outside the 64-bit range to an integer is undefined in C++, so such values
  // are caught before the cast. 800.9 gives 800, while -1, infinity and 3.4e38 give 0.
  if (!std::isfinite(value) || value < 0 || value >= 9223372036854775808.0) return 0;
  return static_cast<std::int64_t>(std::trunc(value));
}

WindowIntegerSize integerSizeOf(platform::CGSize size) {
  return {ScreenCoordinateSpace::truncatedInteger(size.width), ScreenCoordinateSpace::truncatedInteger(size.height)};
}

// The answer for an unknown window, with the same four keys as a real rectangle so the backend can
// read it the same way.
boost::json::object zeroPageRect() { return {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}; }

// Null when the window has no web view controller yet or the controller has no web view; callers
// have to check.
std::shared_ptr<platform::WebView> hostedWebView(DynamicWindowHosting& window) {
  auto controller = window.webHost().webViewController();
  return controller ? controller->webView() : nullptr;
}

/// The window behind a weak handle, as the manager's hosting side.
DynamicWindowHosting* hostingIfAlive(const std::shared_ptr<platform::Window>& window) {
  return window ? dynamicWindowHosting(window.get()) : nullptr;
}

}  // namespace

// ------------------------------------------------------------ loading and showing

bool DynamicWindowManager::loadURL(const std::string& id, const std::string& urlText,
                                   std::optional<std::int64_t> requestId, std::optional<WebViewLoadURLOptions> options) {
  // Logged before the window is looked up, so a request for an unknown window leaves a trace too.
  pelmora::logger::info(pelmora::Log::Domains::app, "\u23F1\uFE0F [COLD_START] Loading URL in window: " + id,
                        {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["timestamp"] = coldstart::timestamp();
                           event.metadata["url"] = urlText;
                         }});
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for loadURL: ", id);
    return false;
  }
  const auto url = platform::URL::fromString(urlText);
  // Text without a scheme, such as "page/index", can parse as a relative URL, but there is nothing
  // to load it against.
  if (!url || url->scheme().empty()) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Invalid URL for window: " + urlText);
    return false;
  }
  auto controller = window->webHost().webViewController();
  if (!controller) return false;
  // The load starts before the window is presented, because presentWindow checks whether a
  // navigation is running to decide if it should wait for the page.
  controller->loadURL(*url, requestId, options);

  auto& state = window->dynamicWindowState();
  if (state.shouldShowOnFirstLoad) {
    // Cleared before presenting so this happens once. A later loadURL does not bring back a window
    // that was hidden in the meantime.
    state.shouldShowOnFirstLoad = false;
    presentWindow(*window);
  }
  if (state.emitsReadyToShow) registerReadyToShowAction(*window);
  // True means the load was handed to the controller, not that the page has arrived.
  return true;
}

void DynamicWindowManager::showWindow(const std::string& id) {
  const auto start = coldstart::Clock::now();
  pelmora::logger::info(pelmora::Log::Domains::app, "\u23F1\uFE0F [COLD_START] Showing window: " + id,
                        {.submit = pelmora::Log::Submission(false),
                         .event = [&](pelmora::Log::MessageEvent& event) { event.metadata["timestamp"] = coldstart::timestamp(); }});
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for show: ", id);
    return;
  }
  // The table may drop the window while it is presented.
  const auto keep = this->window(id);
  presentWindow(*window);
  // The duration covers this call alone. If the page is still loading, the window may appear well
  // after this line is logged.
  pelmora::logger::info(pelmora::Log::Domains::app, "\u23F1\uFE0F [COLD_START] Window show request handled: " + id,
                        {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["timestamp"] = coldstart::timestamp();
                           event.metadata["duration_ms"] = coldstart::millisecondsSince(start);
                         }});
}

// Reveals the window at once when there is no controller, no navigation has started or the load is
// over. Otherwise it queues one reveal and returns, so callers cannot assume the window is visible
// afterwards.
void DynamicWindowManager::presentWindow(DynamicWindowHosting& window) {
  auto controller = window.webHost().webViewController();
  const bool firstLoadRunning =
      controller && controller->hasStartedNavigation() && window.webHost().webViewStatus().isLoading();
  if (!firstLoadRunning) {
    prepareInitialRevealFocus(window);
    return;
  }
  auto& state = window.dynamicWindowState();
  // A reveal is already waiting and will serve this request as well; queuing another would add
  // callbacks for nothing.
  if (state.hasQueuedShowWhileLoading) return;
  state.hasQueuedShowWhileLoading = true;
  // The window shows once its page has something to show (the page's
  // visual-ready signal), not only at the end of a load that may still wait
  // for slow images; when the page is ready or fails first, then; and after
  // a limit whatever the page does.
  std::weak_ptr<platform::Window> weak = window.hostWindow().sharedWindow();
  // Shared by the copies of reveal below, so whichever signal comes first shows the window and
  // later ones return. If the page shows after 300 ms and its load ends after 2 s, the second call
  // does nothing and cannot take focus again.
  auto once = std::make_shared<bool>(false);
  const auto reveal = [weak, once] {
    if (std::exchange(*once, true)) return;
    const auto strong = weak.lock();
    auto* alive = hostingIfAlive(strong);
    if (alive == nullptr) return;
    // Reset so that a show during a later load can queue again.
    alive->dynamicWindowState().hasQueuedShowWhileLoading = false;
    // Goes straight to the reveal instead of through presentWindow, which could find the page
    // still loading and queue once more.
    DynamicWindowManager::shared().prepareInitialRevealFocus(*alive);
  };
  controller->whenPageShows(reveal);
  // The error is ignored on purpose of showing: a failed load reveals the window just as a
  // finished one does.
  window.executeWhenFinished([reveal](std::optional<platform::Error>) -> platform::Async<void> {
    reveal();
    co_return;
  });
}

void DynamicWindowManager::hideWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for hide: ", id);
    return;
  }
  // Holds a shared reference to the end of the method, since window is a plain pointer and the
  // table may let go of its entry during the calls below.
  const auto keep = this->window(id);
  detachPresentation(*window);
  window->hostWindow().orderOut();
  releaseActivationToken(*window);
  // Sent once the window has been ordered out. There is no check for an already hidden window, so
  // each hide request for a known window emits the event.
  emitWindowEvent("hide", *window);
}

void DynamicWindowManager::showWindowInactive(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  auto application = platform::Application::shared();
  // A hidden application would keep its windows off screen, so it is unhidden first, in the form
  // that does not activate it.
  if (application->isHidden()) application->unhideWithoutActivation();
  // Brings the window forward without making it key, and without waiting for a running page load
  // as presentWindow does.
  window->hostWindow().orderFront();
  applyWindowButtonPosition(*window);
}

void DynamicWindowManager::reloadWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  if (auto webView = hostedWebView(*window)) webView->reload();
}

// ------------------------------------------------------------ closing

void DynamicWindowManager::requestCloseWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for close: ", id);
    return;
  }
  const auto keep = this->window(id);
  auto& platformWindow = window->hostWindow();
  // performClose() acts like a click on the close button, which a sheet or a window without the
  // closable style does not offer. The event is then sent directly and the window stays open until
  // confirmCloseWindow or destroyWindow is called.
  if (window->dynamicWindowState().isPresentedAsSheet ||
      !platform::contains(platformWindow.styleMask(), platform::WindowStyleMask::closable)) {
    emitWindowEvent("close-requested", *window);
    return;
  }
  // Goes through the delegate's usual should-close question, so the window may still be open when
  // this returns.
  platformWindow.performClose();
}

void DynamicWindowManager::confirmCloseWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for confirmClose: ", id);
    return;
  }
  const auto keep = this->window(id);
  detachPresentation(*window);
  // Set before close(), because handlers can run inside that call and would miss a flag set after
  // it.
  window->dynamicWindowState().allowNextClose = true;
  window->hostWindow().close();
}

// Closes without asking first. Unlike confirmCloseWindow it stays silent for an unknown id and
// lets the caller hold back the close event.
void DynamicWindowManager::destroyWindow(const std::string& id, bool suppressCloseEvent) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  const auto keep = this->window(id);
  detachPresentation(*window);
  auto& state = window->dynamicWindowState();
  // The three flags have to be in place before close(), for the same reason as in
  // confirmCloseWindow.
  state.suppressCloseEvent = suppressCloseEvent;
  state.isDestroyingWithoutCloseHandlers = true;
  state.allowNextClose = true;
  window->hostWindow().close();
}

// ------------------------------------------------------------ minimize, maximize, restore

void DynamicWindowManager::minimizeWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for minimize: ", id);
    return;
  }
  // Has to come before miniaturize(): a miniaturized window no longer counts as normal and its
  // frame would not be recorded.
  captureNormalFrame(*window);
  window->hostWindow().miniaturize();
}

void DynamicWindowManager::maximizeWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for maximize: ", id);
    return;
  }
  auto& state = window->dynamicWindowState();
  // zoom() works as a toggle, so a second maximize would shrink the window again.
  if (state.isMaximizedState) return;
  captureNormalFrame(*window);
  // Maximize, restore and unmaximize share the same zoom() call, so the name of the request is
  // recorded first to tell them apart.
  state.pendingZoomEventName = "maximize";
  window->hostWindow().zoom();
}

void DynamicWindowManager::restoreWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for restore: ", id);
    return;
  }
  auto& platformWindow = window->hostWindow();
  // Minimizing is undone before maximizing. A window that was maximized and then minimized comes
  // back maximized, and a second restore returns it to its normal size.
  if (platformWindow.isMiniaturized()) {
    platformWindow.deminiaturize();
    return;
  }
  auto& state = window->dynamicWindowState();
  if (!state.isMaximizedState) return;
  state.pendingZoomEventName = "restore";
  platformWindow.zoom();
}

// Differs from restoreWindow in two ways: it leaves a miniaturized window in the Dock, and it
// records its own event name.
void DynamicWindowManager::unmaximizeWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  auto& state = window->dynamicWindowState();
  if (!state.isMaximizedState) return;
  state.pendingZoomEventName = "unmaximize";
  window->hostWindow().zoom();
}

// Normal means none of four states: maximized, miniaturized, native full screen or simple full
// screen. Both recording and reading the normal frame rely on this test.
bool DynamicWindowManager::isInNormalState(DynamicWindowHosting& window) const {
  const auto& state = window.dynamicWindowState();
  const auto& platformWindow = window.hostWindow();
  return !state.isMaximizedState && !platformWindow.isMiniaturized() && !platformWindow.isInFullScreen() &&
         !isSimpleFullScreen(state.windowId);
}

void DynamicWindowManager::captureNormalFrame(DynamicWindowHosting& window) {
  // Outside the normal state the last recorded frame is kept. A window of 800 by 600 that is
  // maximized and then minimized still has 800 by 600 recorded, because the second capture is
  // skipped.
  if (isInNormalState(window)) window.dynamicWindowState().normalFrame = window.hostWindow().frame();
}

platform::CGRect DynamicWindowManager::normalBounds(DynamicWindowHosting& window) const {
  const auto frame = window.hostWindow().frame();
  // A window in its normal state answers with its live frame, so a recorded one that has gone
  // stale after a move does no harm.
  if (isInNormalState(window)) return frame;
  const auto& state = window.dynamicWindowState();
  // Otherwise the recorded normal frame comes first, then the frame saved for the page-width zoom,
  // and last the current frame, so there is an answer even when nothing was recorded.
  if (state.normalFrame) return *state.normalFrame;
  if (state.pageWidthZoomRestoreFrame) return *state.pageWidthZoomRestoreFrame;
  return frame;
}

// ------------------------------------------------------------ focus

void DynamicWindowManager::focusWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for focus: ", id);
    return;
  }
  // Both tests are needed, as being key does not help while another application is active.
  if (platform::Application::shared()->isActive() && window->hostWindow().isKeyWindow()) return;
  acquireActivationTokenIfNeeded(*window);
  focusAndPresent(*window, nullptr);
}

// Panels are brought forward step by step here, while other windows leave the work to
// WebViewWindow::makeActive. An absent sender is passed on as an empty std::any rather than as a
// null pointer inside one.
void DynamicWindowManager::focusAndPresent(DynamicWindowHosting& window, const platform::Window* sender) {
  auto& platformWindow = window.hostWindow();
  if (window.dynamicWindowState().windowType != DynamicWindowType::panel) {
    if (auto* webViewWindow = dynamic_cast<WebViewWindow*>(&platformWindow)) {
      webViewWindow->makeActive(sender != nullptr ? std::any(sender) : std::any());
    }
    return;
  }
  // Orders the panel forward even while the application is not active, which
  // makeKeyAndOrderFront() alone does not promise.
  platformWindow.orderFrontRegardless();
  platformWindow.makeKeyAndOrderFront();
  // Asks again only if the panel is able to become key and has not done so yet.
  if (platformWindow.canBecomeKeyWindow() && !platformWindow.isKeyWindow()) platformWindow.makeKeyWindow();
  // Gives the keyboard to the page, and skips the call when the web view already has it.
  if (auto webView = hostedWebView(window); webView && platformWindow.firstResponder() != webView) {
    platformWindow.makeFirstResponder(webView);
  }
}

void DynamicWindowManager::blurWindow(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for blur: ", id);
    return;
  }
  window->hostWindow().resignKey();
}

std::optional<std::string> DynamicWindowManager::focusedWindowId() const {
  // In the order the windows were made.
  std::optional<std::string> found;
  std::int64_t foundNumber = 0;
  for (const auto& [id, window] : windows) {
    if (!window || !window->isKeyWindow()) continue;
    // The table's own order is not relied on. If more than one window reports being key, the
    // lowest window number wins: of 42 and 37, the window numbered 37 is returned.
    if (!found || window->windowNumber() < foundNumber) {
      found = id;
      foundNumber = window->windowNumber();
    }
  }
  return found;
}

void DynamicWindowManager::focusWebView(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  if (auto webView = hostedWebView(*window)) window->hostWindow().makeFirstResponder(webView);
}

void DynamicWindowManager::blurWebView(const std::string& id) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  auto& platformWindow = window->hostWindow();
  auto webView = hostedWebView(*window);
  // The first responder need not be a view; it can be the window itself. The cast then gives null
  // and there is no page focus to remove.
  const auto responder = std::dynamic_pointer_cast<platform::View>(platformWindow.firstResponder());
  if (!webView || !responder) return;
  // Focus may sit in a view inside the web view, so descendants count too. Focus held elsewhere in
  // the window is left alone.
  if (responder == webView || responder->isDescendantOf(*webView)) {
    platformWindow.makeFirstResponder(platformWindow.contentView());
  }
}

// ------------------------------------------------------------ state and geometry

boost::json::object DynamicWindowManager::getWindowState(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) {
    warnWindowNotFound("Window not found for getState: ", id);
    // An unknown window is described as not visible and occluded. This answer has the six state
    // flags but not the three identifiers that a found window adds.
    return {{"isVisible", false}, {"isOccluded", true},    {"isFocused", false},
            {"isMinimized", false}, {"isMaximized", false}, {"isFullScreen", false}};
  }
  const auto& platformWindow = window->hostWindow();
  const auto webView = hostedWebView(*window);
  // Maximized comes from the manager's own state, the other flags from the window. Occluded means
  // the visible bit of the occlusion state is clear. The web process id is 0 when there is no web
  // view.
  return {
      {"isVisible", platformWindow.isVisible()},
      {"isOccluded", (platformWindow.occlusionState() & platform::NSWindowOcclusionStateVisible) == 0},
      {"isFocused", platformWindow.isKeyWindow()},
      {"isMinimized", platformWindow.isMiniaturized()},
      {"isMaximized", window->dynamicWindowState().isMaximizedState},
      {"isFullScreen", platformWindow.isInFullScreen()},
      {"mediaSourceId", ScreenCoordinateSpace::mediaSourceId(platformWindow)},
      {"nativeWindowHandle", ScreenCoordinateSpace::nativeWindowHandle(platformWindow)},
      {"webContentsOSProcessId", webView ? webProcessIdentifier(*webView) : 0},
  };
}

WindowIntegerSize DynamicWindowManager::windowSize(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return {};
  return integerSizeOf(window->hostWindow().frame().size);
}

WindowIntegerSize DynamicWindowManager::contentSize(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return {};
  const auto& platformWindow = window->hostWindow();
  // The layout rectangle leaves out the part of the content covered by the title bar. Without that
  // layout, the content size is worked out from the frame and the window's style.
  if (window->dynamicWindowState().usesContentSizeLayout) return integerSizeOf(platformWindow.contentLayoutRect().size);
  return integerSizeOf(platformWindow.contentRectForFrameRect(platformWindow.frame()).size);
}

WindowIntegerSize DynamicWindowManager::minimumSize(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return {};
  const auto size = window->hostWindow().minSize();
  return {sizeLimitOf(size.width), sizeLimitOf(size.height)};
}

WindowIntegerSize DynamicWindowManager::maximumSize(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return {};
  // An unlimited side is reported as 0, since a huge or infinite maximum does not pass
  // sizeLimitOf.
  const auto size = window->hostWindow().maxSize();
  return {sizeLimitOf(size.width), sizeLimitOf(size.height)};
}

boost::json::object DynamicWindowManager::windowBounds(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return zeroPageRect();
  const auto& platformWindow = window->hostWindow();
  // The platform measures from the bottom left, the backend gets coordinates from the top left.
  return ScreenCoordinateSpace::topLeftRectDictionary(platformWindow.frame(), &platformWindow);
}

boost::json::object DynamicWindowManager::contentBounds(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return zeroPageRect();
  const auto& platformWindow = window->hostWindow();
  // The layout rectangle is in the window's own coordinates and has to be converted to the screen.
  // The other branch starts from the frame, which is in screen coordinates already.
  const platform::CGRect content = window->dynamicWindowState().usesContentSizeLayout
                                       ? platformWindow.convertRectToScreen(platformWindow.contentLayoutRect())
                                       : platformWindow.contentRectForFrameRect(platformWindow.frame());
  return ScreenCoordinateSpace::topLeftRectDictionary(content, &platformWindow);
}

boost::json::object DynamicWindowManager::normalBounds(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return zeroPageRect();
  // The frame is chosen by the overload that takes a window; this one adds the lookup and the
  // change to top-left coordinates.
  return ScreenCoordinateSpace::topLeftRectDictionary(normalBounds(*window), &window->hostWindow());
}

void DynamicWindowManager::setAccessibleTitle(const std::string& id, const std::string& title) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  // An empty title removes the explicit one instead of setting an empty string.
  if (title.empty()) {
    window->hostWindow().setAccessibilityTitle(std::nullopt);
  } else {
    window->hostWindow().setAccessibilityTitle(title);
  }
}

std::optional<std::string> DynamicWindowManager::accessibleTitle(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return std::nullopt;
  return window->hostWindow().explicitAccessibilityTitle();
}

namespace {

// Changes one bit of the style mask and keeps the rest, so resizable, miniaturizable and closable
// can be set independently.
void setWindowStyleBit(platform::Window& window, platform::WindowStyleMask bit, bool on) {
  const auto mask = window.styleMask();
  window.setStyleMask(on ? (mask | bit) : (mask & ~bit));
}

}  // namespace

void DynamicWindowManager::setResizable(const std::string& id, bool resizable) {
  if (auto* window = hosting(id)) setWindowStyleBit(window->hostWindow(), platform::WindowStyleMask::resizable, resizable);
}
bool DynamicWindowManager::isResizable(const std::string& id) const {
  auto* window = hosting(id);
  return window != nullptr && platform::contains(window->hostWindow().styleMask(), platform::WindowStyleMask::resizable);
}
void DynamicWindowManager::setMinimizable(const std::string& id, bool minimizable) {
  if (auto* window = hosting(id)) {
    setWindowStyleBit(window->hostWindow(), platform::WindowStyleMask::miniaturizable, minimizable);
  }
}
bool DynamicWindowManager::isMinimizable(const std::string& id) const {
  auto* window = hosting(id);
  return window != nullptr &&
         platform::contains(window->hostWindow().styleMask(), platform::WindowStyleMask::miniaturizable);
}
void DynamicWindowManager::setClosable(const std::string& id, bool closable) {
  // Taking the closable bit away also changes requestCloseWindow, which then emits its event
  // directly instead of calling performClose().
  if (auto* window = hosting(id)) setWindowStyleBit(window->hostWindow(), platform::WindowStyleMask::closable, closable);
}
bool DynamicWindowManager::isClosable(const std::string& id) const {
  auto* window = hosting(id);
  return window != nullptr && platform::contains(window->hostWindow().styleMask(), platform::WindowStyleMask::closable);
}
// No style bit stands for maximizing, so the state lives in the zoom button. maximizeWindow does
// not look at it, so a call from the backend still maximizes.
void DynamicWindowManager::setMaximizable(const std::string& id, bool maximizable) {
  auto* window = hosting(id);
  if (window == nullptr) return;
  if (auto button = window->hostWindow().standardWindowButton(platform::WindowButton::zoom)) {
    button->setEnabled(maximizable);
  }
}
bool DynamicWindowManager::isMaximizable(const std::string& id) const {
  auto* window = hosting(id);
  if (window == nullptr) return false;
  const auto button = window->hostWindow().standardWindowButton(platform::WindowButton::zoom);
  // A window without a zoom button reports that it cannot be maximized.
  return button && button->isEnabled();
}

// ------------------------------------------------------------ file preview

platform::Async<void> DynamicWindowManager::previewFile(std::string id, std::string path,
                                                        std::optional<std::string> displayName) {
  // The arguments are taken by value because the coroutine can outlast the caller's strings.
  // Nothing is shown for an unknown window.
  if (hosting(id) == nullptr) co_return;
  std::vector<pelmora::QuickLook::Item> items;
  items.emplace_back(platform::URL::fileURLWithPath(path), displayName, std::nullopt);
  auto showing = pelmora::QuickLook::shared().show(std::move(items));
  co_await std::move(showing);
  // Recorded after the wait, so if showing throws, the previous owner stays in place.
  activeFilePreviewWindowId = id;
}

void DynamicWindowManager::closeFilePreview(const std::string& id) {
  // The preview panel is shared between windows, so only the recorded owner may close it. If one
  // window opens a preview and a second then opens another, a close request from the first does
  // nothing.
  if (hosting(id) == nullptr || activeFilePreviewWindowId != id) return;
  pelmora::QuickLook::shared().close();
  activeFilePreviewWindowId.reset();
}

}  // namespace tovel
