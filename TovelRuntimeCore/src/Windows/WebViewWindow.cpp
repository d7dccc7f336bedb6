/*
 * Builds the windows and panels that show a web view, and decides what their mouse-downs, frame
 * changes, activation and closing do. Each make function creates the window first, starts its load
 * monitor and then installs the controller, whose web view is cached on the window. A left
 * mouse-down is offered in turn to the floating toolbar, the resize edges and the page's drag
 * regions before ordinary dispatch. Activation waits on the load monitor, and full-screen handlers
 * share saved toolbar state between the enter and exit notifications. Deferred work holds weak
 * window references, so a pending callback does not prolong a window's life.
 */
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Runtime/ObjectRuntime.hpp"
#include "Platform/Views/Animation.hpp"
#include "Platform/Views/Layer.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/ViewValue.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppConfig.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowTitleAndGestures.hpp"

namespace tovel {
namespace webviewwindow {

constexpr platform::WindowStyleMask windowStyle = platform::WindowStyleMask::titled |
                                                  platform::WindowStyleMask::closable |
                                                  platform::WindowStyleMask::resizable;
// Both distances are measured inward from the window's edge. The larger one also sets the reach of
// the left and right edges, while the smaller one limits the bottom and top edges away from the
// corners.
constexpr double cornerSize = 13;
constexpr double bandSize = 6;
constexpr auto activationRepeatInterval = std::chrono::milliseconds(200);
constexpr int activationRepeatCount = 3;
// These are private AppKit names resolved at run time, so code using them has to cope with their
// absence.
constexpr std::string_view themeFrameKey = "_themeFrame";
constexpr std::string_view themeFrameClass = "NSThemeFrame";
constexpr std::string_view doubleClickSelector = "_handlePossibleDoubleClickForEvent:";

platform::Color clearColor() {
  return platform::Color::catalog("System", "clearColor", platform::Color::sRGB(0, 0, 0, 0));
}

/// The container every window's content sits in: a blur background in the
/// window's background material, or none with a clear layer.
std::shared_ptr<pelmora::WindowContainerViewController> makeContainer(bool usesContainerBackground) {
  using platform::VisualEffectView;
  auto container = std::make_shared<pelmora::WindowContainerViewController>(
      true, VisualEffectView::Material::windowBackground, VisualEffectView::BlendingMode::behindWindow, clearColor(),
      VisualEffectView::State::followsWindowActiveState, false);
  if (!usesContainerBackground) {
    const auto root = container->view();
    // With the blur view gone and the root layer clear, whatever lies behind the non-opaque window
    // can show through.
    if (const auto& background = container->backgroundEffectView()) background->removeFromSuperview();
    // The layer has to be requested before it is read, since a view without one would skip the
    // clear colour.
    root->setWantsLayer(true);
    if (const auto& layer = root->layer()) layer->setBackgroundColor(clearColor());
  }
  return container;
}

bool isTemplateHost() { return TovelAppPaths::kind() == TovelAppKind::templateHost; }

/// The window's minimum and maximum along one axis, as resizing sees them.
bool axisCanResize(double minimum, double maximum) {
  // A maximum that is zero, negative or not finite counts as unlimited. With minimum 400 and
  // maximum 400 the bounds coincide and the result is false; with minimum 400 and maximum 0 it is
  // true. A maximum of 300 under that minimum is raised to 400, so the axis is again fixed.
  const double lower = std::max(minimum, 1.0);
  const double upper = (maximum > 0 && std::isfinite(maximum)) ? std::max(maximum, lower)
                                                               : std::numeric_limits<double>::max();
  return lower < upper;
}

// The low edges belong to the rectangle and the high edges do not, so a point shared by two
// adjoining rectangles falls in just one of them.
bool pointInBounds(platform::CGPoint point, const platform::CGRect& bounds) {
  return point.x >= bounds.origin.x && point.y >= bounds.origin.y && point.x < bounds.origin.x + bounds.size.width &&
         point.y < bounds.origin.y + bounds.size.height;
}

/// Whether `pointInWindow` lies on a visible standard button of `window`.
bool isOnStandardButton(const platform::Window& window, platform::CGPoint pointInWindow) {
  for (const auto kind : {platform::WindowButton::close, platform::WindowButton::miniaturize,
                          platform::WindowButton::zoom}) {
    const auto button = window.standardWindowButton(kind);
    if (!button || button->isHidden()) continue;
    // A null source view means window coordinates, so the point is brought into the button's own
    // space before it is compared with the button's bounds.
    if (pointInBounds(button->convertPointFrom(pointInWindow, nullptr), button->bounds())) return true;
  }
  return false;
}

/// A left mouse-down at `location` (window coordinates) with a click count
/// of 2, or none when it cannot be made (a location or time that is not a
/// number).
std::optional<platform::Event> makeDoubleClick(const platform::Window& window, platform::CGPoint location,
                                               platform::ModifierFlags flags, double timestamp,
                                               std::int64_t eventNumber, float pressure) {
  if (!std::isfinite(location.x) || !std::isfinite(location.y) || !std::isfinite(timestamp)) return std::nullopt;
  platform::Event event;
  event.type = platform::EventType::leftMouseDown;
  event.locationInWindow = location;
  event.locationOnScreen = window.convertPointToScreen(location);
  event.modifierFlags = flags;
  event.timestamp = timestamp;
  event.windowNumber = window.windowNumber();
  event.eventNumber = eventNumber;
  // The count is fixed at 2 whatever the source event held, so a third quick click (count 3) is
  // also delivered as a double click.
  event.clickCount = 2;
  event.pressure = pressure;
  return event;
}

/// Activates the application and brings `window` forward (key, and main
/// when it can be).
void activate(platform::Window& window, const std::any& sender) {
  const auto application = platform::Application::shared();
  // The application is activated before the window is ordered, because a window of an inactive
  // application does not receive keyboard input.
  if (!application->isActive()) application->activateIgnoringOtherApps(true);
  if (!window.isKeyWindow()) {
    window.makeKeyAndOrderFront(sender);
    // The second request is made only for a window that can be key. The branch below handles a
    // window that already has key status but is not yet main.
    if (window.canBecomeKeyWindow()) window.makeKeyWindow();
  } else if (!window.isMainWindow() && window.canBecomeMainWindow()) {
    window.makeMainWindow();
  }
}

/// Repeats the activation three times, 0.2 s apart, while the window stays
/// visible on a screen.
void repeatActivation(std::weak_ptr<platform::Window> weakWindow, std::any sender) {
  platform::Task<void> repeat(
      [weakWindow = std::move(weakWindow), sender = std::move(sender)]() -> platform::Async<void> {
        for (int round = 0; round < activationRepeatCount; ++round) {
          bool cancelled = false;
          try {
            co_await platform::ContinuousClock().sleep(activationRepeatInterval, platform::Duration::zero());
          } catch (const platform::CancellationError&) {
            cancelled = true;
          }
          if (cancelled) co_return;
          // The window is locked afresh after each sleep and released at the end of the round, so
          // the waiting task does not keep it alive. A window that was closed, hidden or moved off
          // screen in the meantime ends the whole series.
          const auto window = weakWindow.lock();
          if (!window || !window->isVisible() || !window->screen()) co_return;
          activate(*window, sender);
        }
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// A `Notification`'s handler that reaches the window while it lives.
template <class Handler>
platform::NotificationCenter::Handler forwarding(std::weak_ptr<platform::Window> weakWindow, Handler handler) {
  // The handler is a member function pointer, called only if the weak reference still yields a
  // WebViewWindow. The notification centre therefore holds no owning reference that would keep the
  // window from being destroyed.
  return [weakWindow = std::move(weakWindow), handler](const platform::Notification& notification) {
    const auto window = std::dynamic_pointer_cast<WebViewWindow>(weakWindow.lock());
    if (window) ((*window).*handler)(notification);
  };
}

}  // namespace webviewwindow

// ------------------------------------------------------------ shared operations

WindowResizeEdges WindowResizeEdges::edges(platform::CGPoint point, platform::CGSize windowSize) {
  using webviewwindow::bandSize;
  using webviewwindow::cornerSize;
  const double width = windowSize.width;
  const double height = windowSize.height;
  // Written as negated comparisons so that a NaN size is rejected along with zero and negative
  // ones. Past this point the clamp bounds are in order, as std::clamp requires.
  if (!(width > 0) || !(height > 0)) return {};
  const double x = std::clamp(point.x, 0.0, width);
  const double y = std::clamp(point.y, 0.0, height);

  // In an 800 by 600 window, (10, 10) is near both left and bottom and gives that corner. (10,
  // 300) gives left alone. (400, 10) gives nothing, because away from the corners the bottom edge
  // reaches only 6, while (400, 5) gives bottom.
  const bool nearLeft = x <= cornerSize;
  const bool nearRight = x >= width - cornerSize;
  const bool nearBottom = y <= cornerSize;
  const bool nearTop = y >= height - cornerSize;
  if ((nearLeft || nearRight) && (nearBottom || nearTop)) {
    return (nearLeft ? left : right) | (nearBottom ? bottom : top);
  }

  WindowResizeEdges result;
  // In a window at most 26 wide a point can be near both sides, so the nearer half decides. With
  // width 20, x = 9 gives left and x = 11, being past 10, gives right.
  if (nearLeft && nearRight) {
    result = x <= width / 2 ? left : right;
  } else if (nearLeft) {
    result = left;
  } else if (nearRight) {
    result = right;
  }
  const bool inBottomBand = y <= bandSize;
  const bool inTopBand = y >= height - bandSize;
  // The same tie-break applies to a window at most 12 high, where the two bands can overlap. The
  // result is combined with any side already found.
  if (inBottomBand && inTopBand) {
    result = result | (y <= height / 2 ? bottom : top);
  } else if (inBottomBand) {
    result = result | bottom;
  } else if (inTopBand) {
    result = result | top;
  }
  return result;
}

// A corner qualifies if either of its axes can change. A window with fixed width and free height
// thus still resizes from a corner, but not from its left or right edge. Empty edges give false.
bool canResizeAlong(const platform::Window& window, WindowResizeEdges edges) {
  const auto minimum = window.minSize();
  const auto maximum = window.maxSize();
  const bool horizontal = (edges.rawValue & (WindowResizeEdges::left.rawValue | WindowResizeEdges::right.rawValue));
  const bool vertical = (edges.rawValue & (WindowResizeEdges::bottom.rawValue | WindowResizeEdges::top.rawValue));
  return (horizontal && webviewwindow::axisCanResize(minimum.width, maximum.width)) ||
         (vertical && webviewwindow::axisCanResize(minimum.height, maximum.height));
}

// Returns true only when the click has been used up, in which case the caller must not dispatch it
// again. Each early false leaves the event to normal handling, so the checks that can decline it
// all come before the first side effect.
bool handleDragRegionMouseDown(platform::Window& window, const platform::Event& event) {
  auto* host = dynamic_cast<WindowDragRegionHosting*>(&window);
  if (host == nullptr || !window.isMovable()) return false;
  const auto contentView = window.contentView();
  if (!contentView) return false;
  const auto point = contentView->convertPointFrom(event.locationInWindow, nullptr);
  if (dragRegionBehavior(point, *host, *contentView) != DragRegionBehavior::drag) return false;

  // Read before the drag, because the steps afterwards depend on whether the window was key when
  // the click arrived.
  const bool wasKey = window.isKeyWindow();
  // Window coordinates grow upwards, so the strip starts where the layout rectangle ends. If that
  // rectangle runs from 0 to 572, a click at y = 580 on a window that is not key is declined.
  const auto layout = window.contentLayoutRect();
  // A click of an inactive window in its title-bar strip is the platform's.
  if (!wasKey && event.locationInWindow.y >= layout.origin.y + layout.size.height) return false;
  if (webviewwindow::isOnStandardButton(window, event.locationInWindow)) return false;

  // The double-click check precedes the drag, so a second click acts on the title bar instead of
  // starting another move.
  if (event.clickCount >= 2) {
    performTitleBarDoubleClickAction(window, &event);
    return true;
  }
  // Holds the window for the length of the drag call, because both the window and the host pointer
  // into it are used afterwards.
  const auto keepAlive = window.sharedWindow();
  window.performWindowDrag(event);
  // A window that was not key is brought forward only once the drag call has returned, and the
  // host decides whether the application is activated with it.
  if (!wasKey) {
    window.makeKeyAndOrderFront();
    if (host->activatesApplicationAfterWindowDrag()) platform::Application::shared()->activateIgnoringOtherApps(true);
  }
  return true;
}

void setStandardWindowButtonsHidden(platform::Window& window, bool hidden) {
  for (const auto kind : {platform::WindowButton::close, platform::WindowButton::miniaturize,
                          platform::WindowButton::zoom}) {
    if (const auto button = window.standardWindowButton(kind)) button->setHidden(hidden);
  }
}

// Hands AppKit's private frame view a synthetic double click, so that the platform applies its own
// title-bar behaviour. If the view, the class, the selector or a usable event is lacking, the
// window zooms instead. A null event is replaced by one at the current mouse position and system
// uptime.
void performTitleBarDoubleClickAction(platform::Window& window, const platform::Event* event) {
  std::shared_ptr<platform::View> frameView;
  try {
    frameView = pelmora::safeValue<std::shared_ptr<platform::View>>(window, webviewwindow::themeFrameKey);
  } catch (...) {
    // No such private view here (or not a view): the window zooms.
  }
  const auto frameClass = platform::ObjectRuntime::shared()->classNamed(webviewwindow::themeFrameClass);
  // The selector is checked before it is sent, since messaging an object that does not implement
  // it would raise an error.
  if (frameView && frameClass && frameClass->instancesRespondToSelector(webviewwindow::doubleClickSelector)) {
    std::optional<platform::Event> doubleClick =
        event != nullptr
            ? webviewwindow::makeDoubleClick(window, event->locationInWindow, event->modifierFlags, event->timestamp,
                                             event->eventNumber, event->pressure)
            : webviewwindow::makeDoubleClick(
                  window, window.convertPointFromScreen(platform::Event::mouseLocation()), platform::ModifierFlags::none,
                  platform::ProcessInfo::systemUptime(), 0, 1.0f);
    if (doubleClick) {
      // The message goes through the frame class that was just checked, with the frame view as its
      // target.
      const platform::MessageReceiver receiver{frameClass, std::any(frameView)};
      receiver.perform(webviewwindow::doubleClickSelector, {std::any(*doubleClick)});
      return;
    }
  }
  window.zoom();
}

// ------------------------------------------------------------ WebViewWindow

WebViewWindow::WebViewWindow(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
                             std::shared_ptr<WebViewController> controller)
    : platform::Window(contentRect, webviewwindow::windowStyle),
      id_(std::move(id)),
      webLoading_(std::move(webLoading)),
      controller_(std::move(controller)) {}

// The monitor copies the identifier before it is moved into the window, so these two lines cannot
// be swapped. A null controller is accepted and gives a window with no web content and no cached
// web view.
std::shared_ptr<WebViewWindow> WebViewWindow::make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                                   platform::CGRect contentRect) {
  platform::MainActor::assertIsolated();
  // The monitor exists before the platform window and starts right after it.
  auto monitor = WebLoading::make(id);
  auto window = std::make_shared<WebViewWindow>(contentRect, std::move(id), monitor, controller);
  monitor->startMonitoring();
  if (controller) {
    window->setContentViewController(controller);
    window->webView_ = controller->webView();
  }
  return window;
}

// Only sets window properties. The content waits for buildContent, because the notification
// handlers need a weak reference to the window, which is not available until a shared pointer owns
// it.
WebViewWindow::WebViewWindow(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style)
    : platform::Window(platform::CGRect::zero(), style, platform::BackingStoreType::buffered, false),
      id_(id),
      webLoading_(WebLoading::make(id)) {
  // By AppKit convention a closed window may release itself; turning that off leaves its lifetime
  // to the shared pointers.
  setReleasedWhenClosed(false);
  setOpaque(false);
  setLevel(platform::NSNormalWindowLevel);
  setTabbingMode(platform::WindowTabbingMode::disallowed);
  setMovable(true);
  setMovableByWindowBackground(false);
  setTitleVisibility(platform::WindowTitleVisibility::hidden);
  setTitlebarAppearsTransparent(platform::contains(style, platform::WindowStyleMask::titled));
}

// The window must be owned by a shared pointer before buildContent runs, so construction and
// content stay two steps.
std::shared_ptr<WebViewWindow> WebViewWindow::make(WebViewIdentifier id, WebViewWindowOptions options) {
  platform::MainActor::assertIsolated();
  auto window = std::make_shared<WebViewWindow>(MakeKey{}, std::move(id), options.style);
  window->buildContent(options);
  return window;
}

// One call removes the registrations made under this window as observer, and it is skipped when
// neither the flag nor the toolbar says there could be some.
WebViewWindow::~WebViewWindow() {
  if (observesOwnNotifications_ || floatingToolbar_) platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

// Monitoring starts before the controller exists, because a notification centre does not replay
// old posts and an early load result would otherwise be missed. The container receives its
// controller before it becomes the window's content.
void WebViewWindow::buildContent(const WebViewWindowOptions& options) {
  platform::MainActor::assertIsolated();
  webLoading_->startMonitoring();
  container_ = webviewwindow::makeContainer(options.usesContainerBackground);
  controller_ = WebViewController::make(id_, options.query, options.userScripts, options.webPreferences,
                                        options.acceptsFirstMouse, options.rendersTransparentBackground);
  container_->setContentViewController(controller_);
  setContentViewController(container_);
  webView_ = controller_->webView();
  // The floating toolbar needs all three conditions. They are tested in this order, so the
  // configuration is loaded only for a titled window in the template host.
  if (webviewwindow::isTemplateHost() && platform::contains(styleMask(), platform::WindowStyleMask::titled) &&
      TovelAppConfig::load().isLocalApp) {
    setupFloatingToolbar();
  }
  observeOwnNotifications();
}

void WebViewWindow::observeOwnNotifications() {
  const auto center = platform::NotificationCenter::defaultCenter();
  const std::weak_ptr<platform::Window> weakSelf = sharedWindow();
  // Registering with this window as the object limits delivery to its own notifications. The
  // pointer is cast to the base type so that its identity matches the object the platform posts.
  const platform::NotificationObject self(static_cast<platform::Window*>(this));
  using webviewwindow::forwarding;
  center->addObserver(this, platform::NotificationName(platform::NSWindowWillEnterFullScreenNotification), self,
                      forwarding(weakSelf, &WebViewWindow::handleWillEnterFullScreen));
  center->addObserver(this, platform::NotificationName(platform::NSWindowWillExitFullScreenNotification), self,
                      forwarding(weakSelf, &WebViewWindow::handleWillExitFullScreen));
  center->addObserver(this, platform::NotificationName(platform::NSWindowDidEnterFullScreenNotification), self,
                      forwarding(weakSelf, &WebViewWindow::handleDidEnterFullScreen));
  center->addObserver(this, platform::NotificationName(platform::NSWindowDidExitFullScreenNotification), self,
                      forwarding(weakSelf, &WebViewWindow::handleDidExitFullScreen));
  center->addObserver(this, platform::NotificationName(platform::NSWindowDidResizeNotification), self,
                      forwarding(weakSelf, &WebViewWindow::handleWindowDidResize));
  observesOwnNotifications_ = true;
}

// The installed content is consulted first, so a controller that was swapped in later wins over
// the one stored at creation. Content of another type, or a container holding something else,
// falls back to the stored controller, which may be null.
std::shared_ptr<WebViewController> WebViewWindow::webViewController() const {
  if (const auto content = contentViewController()) {
    if (const auto container = std::dynamic_pointer_cast<pelmora::WindowContainerViewController>(content)) {
      if (auto controller = std::dynamic_pointer_cast<WebViewController>(container->contentViewController())) {
        return controller;
      }
    } else if (auto controller = std::dynamic_pointer_cast<WebViewController>(content)) {
      return controller;
    }
  }
  return controller_;
}

// Schedules activation for when there is something to show, without blocking. During a running
// first load it waits for the page to show or the load to finish, whichever comes first; otherwise
// it waits for the monitor, which starts the action straight away if it has already finished.
void WebViewWindow::makeActive(const std::any& sender) {
  platform::MainActor::assertIsolated();
  std::weak_ptr<platform::Window> weakSelf = sharedWindow();
  // Never after a failed first load.
  const auto activate = [weakSelf, sender] {
    const auto window = std::dynamic_pointer_cast<WebViewWindow>(weakSelf.lock());
    // The monitor runs its actions on failure too, so the outcome has to be checked here rather
    // than assumed from the call.
    if (!window || window->webViewStatus().isFailed()) return;
    auto activateNow = [weakSelf, sender] {
      const auto window = weakSelf.lock();
      if (!window) return;
      webviewwindow::activate(*window, sender);
      webviewwindow::repeatActivation(weakSelf, sender);
    };
    const auto controller = window->webViewController();
    // The focus script runs at most once per controller. Later activations, or a window without a
    // controller or web view, go straight to bringing the window forward.
    if (!controller || controller->didPrepareInitialRevealFocus || !window->webView_) {
      activateNow();
      return;
    }
    // Set before the script is started, so a second activation arriving while it runs does not
    // start it again.
    controller->didPrepareInitialRevealFocus = true;
    window->webView_->evaluateJavaScript(prepareInitialRevealFocusScript,
                                         [activateNow](platform::CFTypeRef, std::optional<platform::Error>) {
                                           activateNow();
                                         });
  };
  // While the first load runs: as soon as its page shows something.
  if (const auto controller = webViewController();
      controller && controller->hasStartedNavigation() && webViewStatus().isLoading()) {
    // The two callbacks below share this flag. If the page shows first, std::exchange sets it and
    // the later finish callback does nothing, so one request does not activate twice.
    auto once = std::make_shared<bool>(false);
    controller->whenPageShows([activate, once] {
      if (!std::exchange(*once, true)) activate();
    });
    // Covers a load that ends without the page callback having fired; if that load failed, the
    // check inside activate stops it.
    executeWhenFinished([activate, once](std::optional<platform::Error>) -> platform::Async<void> {
      if (!std::exchange(*once, true)) activate();
      co_return;
    });
    return;
  }
  executeWhenFinished([activate](std::optional<platform::Error>) -> platform::Async<void> {
    activate();
    co_return;
  });
}

// The controller is prepared before the platform closes the window, while it is still installed.
// In the template host this preparation is skipped and only the platform's close runs.
void WebViewWindow::close() {
  platform::MainActor::assertIsolated();
  pelmora::logger::info(pelmora::Log::Domains::app, "WebViewWindow closing for " + id_.rawValue(), {.submit = false});
  if (!webviewwindow::isTemplateHost()) {
    if (const auto controller = webViewController()) controller->prepareForClose();
  }
  platform::Window::close();
}

// Widens the platform's answer so that a window able to take key status can also be main. The
// activation helper relies on this answer before it calls makeMainWindow.
bool WebViewWindow::canBecomeMainWindow() const {
  return platform::Window::canBecomeMainWindow() || canBecomeKeyWindow();
}

// Annotation shortcuts get the first chance; true means the key is used up and the platform does
// not see it.
bool WebViewWindow::performKeyEquivalent(const platform::Event& event) {
  if (handleAnnotationKeyEquivalent(event)) return true;
  return platform::Window::performKeyEquivalent(event);
}

// The order of the tests decides who owns a click: toolbar, then resize edge, then drag region.
// Testing drag regions earlier would let a draggable strip at the top swallow clicks meant for
// resizing.
void WebViewWindow::sendEvent(const platform::Event& event) {
  if (event.type != platform::EventType::leftMouseDown) {
    platform::Window::sendEvent(event);
    return;
  }
  // A click on the floating toolbar's pill is the toolbar's.
  if (floatingToolbar_ && floatingToolbar_->containsInteractiveChrome(event.locationInWindow)) {
    platform::Window::sendEvent(event);
    return;
  }
  if (platform::contains(styleMask(), platform::WindowStyleMask::resizable)) {
    const auto edges = WindowResizeEdges::edges(event.locationInWindow, frame().size);
    // An edge whose axes are fixed does not claim the click, which then goes on to the drag-region
    // test.
    if (!edges.isEmpty() && canResizeAlong(*this, edges)) {
      platform::Window::sendEvent(event);
      return;
    }
  }
  // A control-click is the platform's secondary click, so it is dispatched normally even over a
  // draggable region.
  if (!platform::contains(event.modifierFlags, platform::ModifierFlags::control) &&
      handleDragRegionMouseDown(*this, event)) {
    return;
  }
  platform::Window::sendEvent(event);
}

void WebViewWindow::setFrame(platform::CGRect frame, bool display) {
  // A full-screen toggle is exempt from the delay, so frames requested during that call are
  // applied at once.
  if (inLiveResize() && !isTransitioningFullScreen_) {
    // The change lands on the next turn of the main queue, after the resize
    // step that asked for it.
    std::weak_ptr<platform::Window> weakSelf = sharedWindow();
    platform::DispatchQueue::main().async([weakSelf, frame, display] {
      if (const auto window = std::dynamic_pointer_cast<WebViewWindow>(weakSelf.lock())) {
        // The qualified call goes to the platform directly. Calling the override could find the
        // resize still running and queue the same frame again.
        window->platform::Window::setFrame(frame, display);
      }
    });
    return;
  }
  platform::Window::setFrame(frame, display);
}

// Neither branch uses the deferring overload above, so these changes are not postponed during a
// live resize.
void WebViewWindow::setFrame(platform::CGRect frame, bool display, bool animate) {
  if (!animate) {
    platform::Window::setFrame(frame, display, false);
    return;
  }
  platform::AnimationContext::runAnimationGroup([this, frame, display](platform::AnimationContext& context) {
    // Implicit animation lets the plain frame call inside the group animate.
    context.setAllowsImplicitAnimation(true);
    platform::Window::setFrame(frame, display);
  });
}

void WebViewWindow::toggleFullScreen(const std::any& sender) {
  const auto keepAlive = sharedWindow();
  isTransitioningFullScreen_ = true;
  // Clears the flag on every way out, including an exception. It refers to a member of the window,
  // so it must be declared after keepAlive: locals are destroyed in reverse order, and the window
  // outlives the reset.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{isTransitioningFullScreen_};
  platform::Window::toggleFullScreen(sender);
}

// Takes a unified toolbar off for the transition and remembers it, showing the standard buttons
// meanwhile. With no toolbar, or one of another style, the saved state is cleared so that the exit
// handlers do nothing.
void WebViewWindow::handleWillEnterFullScreen(const platform::Notification&) {
  const auto currentToolbar = toolbar();
  if (currentToolbar && toolbarStyle() == platform::WindowToolbarStyle::unified) {
    shouldUseUnifiedToolbarFullscreenTransitionHack_ = true;
    // Saved before the window lets go of it, so the toolbar survives until it is put back.
    toolbarBeforeFullScreen_ = currentToolbar;
    setToolbar(nullptr);
    setStandardWindowButtonsHidden(*this, false);
  } else {
    shouldUseUnifiedToolbarFullscreenTransitionHack_ = false;
    toolbarBeforeFullScreen_.reset();
  }
}

void WebViewWindow::handleWillExitFullScreen(const platform::Notification&) {
  // Hides the buttons for the way out; handleDidExitFullScreen shows them again once the window
  // has left full screen.
  if (shouldUseUnifiedToolbarFullscreenTransitionHack_) setStandardWindowButtonsHidden(*this, true);
}

void WebViewWindow::handleDidEnterFullScreen(const platform::Notification&) {}

void WebViewWindow::handleDidExitFullScreen(const platform::Notification&) {
  // The saved state is kept if the window still reports full screen, so a later exit notification
  // can restore it.
  if (!shouldUseUnifiedToolbarFullscreenTransitionHack_ || isInFullScreen()) return;
  if (toolbarBeforeFullScreen_) {
    setToolbarStyle(platform::WindowToolbarStyle::unified);
    // A toolbar installed while in full screen is kept rather than replaced by the saved one.
    if (!toolbar()) setToolbar(toolbarBeforeFullScreen_);
  }
  setStandardWindowButtonsHidden(*this, false);
  shouldUseUnifiedToolbarFullscreenTransitionHack_ = false;
  toolbarBeforeFullScreen_.reset();
}

void WebViewWindow::handleWindowDidResize(const platform::Notification&) { updateFloatingToolbarVisibility(); }

// ------------------------------------------------------------ what the web view asks of its window

bool WebViewWindow::isNonDragPoint(platform::CGPoint pointInWindow) const {
  // The namespace is needed here: the bare name would find this member, not the free function that
  // takes the window.
  return tovel::isNonDragPoint(pointInWindow, *this);
}

void WebViewWindow::resetDragRegions() { tovel::resetDragRegions(*this); }

void WebViewWindow::reportSwipe(const std::string& direction) {
  // A window for which no hosting interface is found drops the gesture silently.
  if (const auto* hosting = dynamicWindowHosting(this)) emitSwipeEvent(direction, *hosting);
}

void WebViewWindow::reportRotateGesture(double rotation) {
  if (const auto* hosting = dynamicWindowHosting(this)) emitRotateGestureEvent(rotation, *hosting);
}

// ------------------------------------------------------------ WebViewPanel

WebViewPanel::WebViewPanel(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
                           std::shared_ptr<WebViewController> controller)
    : platform::Panel(contentRect, webviewwindow::windowStyle),
      id_(std::move(id)),
      webLoading_(std::move(webLoading)),
      controller_(std::move(controller)) {}

// Follows the same sequence as the window version: monitor, panel, start of monitoring, then
// content if a controller was given.
std::shared_ptr<WebViewPanel> WebViewPanel::make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                                 platform::CGRect contentRect) {
  platform::MainActor::assertIsolated();
  auto monitor = WebLoading::make(id);
  auto panel = std::make_shared<WebViewPanel>(contentRect, std::move(id), monitor, controller);
  monitor->startMonitoring();
  if (controller) {
    panel->setContentViewController(controller);
    panel->webView_ = controller->webView();
  }
  return panel;
}

// The identifier is copied, not moved, because the monitor is made from it in the next
// initialiser.
WebViewPanel::WebViewPanel(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style)
    : platform::Panel(platform::CGRect::zero(), style, platform::BackingStoreType::buffered, false),
      id_(id),
      webLoading_(WebLoading::make(id)) {}

std::shared_ptr<WebViewPanel> WebViewPanel::make(WebViewIdentifier id, const WebViewWindowOptions& options) {
  platform::MainActor::assertIsolated();
  auto panel = std::make_shared<WebViewPanel>(MakeKey{}, std::move(id), options.style);
  panel->setReleasedWhenClosed(false);
  panel->setOpaque(false);
  // The modal level places the panel above normal windows, whose level is lower.
  panel->setLevel(platform::NSModalPanelWindowLevel);
  panel->setCollectionBehavior(platform::WindowCollectionBehavior::transient |
                               platform::WindowCollectionBehavior::canJoinAllApplications);
  panel->setTabbingMode(platform::WindowTabbingMode::disallowed);
  panel->setMovable(false);
  panel->setMovableByWindowBackground(false);
  panel->setTitleVisibility(platform::WindowTitleVisibility::hidden);
  panel->setTitlebarAppearsTransparent(true);
  panel->setAnimationBehavior(platform::WindowAnimationBehavior::none);
  // Started ahead of the content, so the result of the controller's first load has an observer
  // waiting.
  panel->webLoading_->startMonitoring();
  panel->installContainerContent(options);
  return panel;
}

// Unlike the window version, this passes no query and no user scripts, so those two options have
// no effect on a panel.
void WebViewPanel::installContainerContent(const WebViewWindowOptions& options) {
  platform::MainActor::assertIsolated();
  container_ = webviewwindow::makeContainer(options.usesContainerBackground);
  controller_ = WebViewController::make(id_, std::nullopt, {}, options.webPreferences, options.acceptsFirstMouse,
                                        options.rendersTransparentBackground);
  container_->setContentViewController(controller_);
  setContentViewController(container_);
  webView_ = controller_->webView();
}

void WebViewPanel::close() {
  platform::MainActor::assertIsolated();
  pelmora::logger::info(pelmora::Log::Domains::app, "WebViewPanel closing for " + id_.rawValue(), {.submit = false});
  // Uses the stored controller directly, without searching the installed content as the window
  // does.
  if (!webviewwindow::isTemplateHost() && controller_) controller_->prepareForClose();
  platform::Panel::close();
}

bool WebViewPanel::isNonDragPoint(platform::CGPoint pointInWindow) const {
  return tovel::isNonDragPoint(pointInWindow, *this);
}

void WebViewPanel::resetDragRegions() { tovel::resetDragRegions(*this); }

void WebViewPanel::reportSwipe(const std::string& direction) {
  if (const auto* hosting = dynamicWindowHosting(this)) emitSwipeEvent(direction, *hosting);
}

void WebViewPanel::reportRotateGesture(double rotation) {
  if (const auto* hosting = dynamicWindowHosting(this)) emitRotateGestureEvent(rotation, *hosting);
}

}  // namespace tovel
